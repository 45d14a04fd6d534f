#include "common/json.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/fileio.h"

namespace tolvey {
namespace {

// The public JSON test suite: texts every reader must accept (y_) or refuse
// (n_), and texts a reader may treat either way (i_), which must neither
// crash nor hang it. This test is built only where that shared test data is
// present.
TEST(StrictJson, PublicSuite) {
  const std::filesystem::path dir = std::filesystem::path(TOLVEY_JSON_SUITE) / "test_parsing";
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    const auto text = read_file(entry.path());
    ASSERT_TRUE(text) << name;
    AnyJson any;
    const bool events = read_json_events(*text, any);
    const bool tree = parse_json_strict(*text).ok();
    if (name[0] == 'i') continue;
    EXPECT_EQ(events, name[0] == 'y') << name;
    // Repeated keys are legal JSON but refused by the tree reader on purpose.
    if (name.find("duplicated_key") == std::string::npos) {
      EXPECT_EQ(tree, name[0] == 'y') << name;
    }
    ++checked;
  }
  EXPECT_GT(checked, 200);  // the suite was found and read
}

TEST(StrictJson, NoByteOrderMarkOrNul) {
  EXPECT_FALSE(parse_json_strict("\xEF\xBB\xBF{}").ok());
  EXPECT_FALSE(parse_json_strict(std::string("[1]\0[2]", 7)).ok());
}

}  // namespace
}  // namespace tolvey
