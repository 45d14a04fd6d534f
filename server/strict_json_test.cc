// The public JSON parsing suite against the strict reader: every y_ text is
// one JSON value, every n_ text is not, and no i_ text crashes or hangs it.
#include "server/strict_json.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/fileio.h"

namespace tolvey {
namespace {

TEST(StrictJson, PublicParsingSuite) {
  std::filesystem::path dir = std::filesystem::path(JSON_TEST_SUITE_DIR) / "test_parsing";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    auto text = read_file(entry.path());
    ASSERT_TRUE(text) << name;
    AnyJson any;
    bool ok = read_json_events(*text, any);
    if (name.starts_with("y_")) {
      EXPECT_TRUE(ok) << name;
    } else if (name.starts_with("n_")) {
      EXPECT_FALSE(ok) << name;
    }
    ++files;
  }
  EXPECT_GT(files, 300);
}

}  // namespace
}  // namespace tolvey
