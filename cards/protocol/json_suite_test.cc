#include <gtest/gtest.h>

#include <filesystem>

#include "cards/protocol/command.h"
#include "cards/protocol/json.h"
#include "common/fileio.h"

namespace cardwick {
namespace {

namespace fs = std::filesystem;

// The public JSONTestSuite: y_ texts are accepted, n_ texts refused, and i_
// texts are read either way without a crash.
TEST(Json, PublicTestSuite) {
  const fs::path dir = fs::path(JSON_TEST_SUITE) / "test_parsing";
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    const auto bytes = tolvey::read_file(entry.path());
    ASSERT_TRUE(bytes) << name;
    auto parsed = json_parse(*bytes);
    if (name.starts_with("y_")) {
      EXPECT_TRUE(parsed.ok()) << name << ": " << parsed.error();
    } else if (name.starts_with("n_")) {
      EXPECT_FALSE(parsed.ok()) << name;
    }
    // The command reader sees the same texts; it must never crash on them.
    (void)command_from_json(*bytes);
    ++files;
  }
  EXPECT_GT(files, 300);
}

}  // namespace
}  // namespace cardwick
