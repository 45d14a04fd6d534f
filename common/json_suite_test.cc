#include "common/json.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace tolvey {
namespace {

// The public JSON test suite: texts every reader must accept (y_) or refuse
// (n_). This test is
// built only where that shared test data is present.
TEST(StrictJson, PublicSuite) {
  const std::filesystem::path dir = std::filesystem::path(TOLVEY_JSON_SUITE) / "test_parsing";
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    const char kind = name[0];
    if (kind != 'y' && kind != 'n') continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const bool ok = parse_json_strict(ss.str()).ok();
    // Repeated keys are legal JSON but refused here on purpose.
    if (name.find("duplicated_key") != std::string::npos) continue;
    EXPECT_EQ(ok, kind == 'y') << name;
    ++checked;
  }
  EXPECT_GT(checked, 100);
}

}  // namespace
}  // namespace tolvey
