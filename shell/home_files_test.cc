#include "shell/home_files.h"

#include <gtest/gtest.h>

#include "common/fileio.h"
#include "common/test_dir.h"

namespace tolvey {
namespace {

namespace fs = std::filesystem;

TEST(HomeFiles, WritesIdentityFilesCreatingTheFolder) {
  TestDir dir;
  const fs::path home = dir.path() / "new" / ".tolvey";
  write_app_installed_json(home, {"0.1.2", fs::path("/opt/t\"olvey/tolvey_desktop")});
  write_app_json(home, {"0.1.2", std::nullopt});
  EXPECT_EQ(read_file(home / "app-installed.json"),
            "{\"app\":\"Tolvey\",\"program\":\"/opt/t\\\"olvey/tolvey_desktop\",\"scheme\":\"tolvey\",\"version\":\"0.1.2\"}\n");
  EXPECT_EQ(read_file(home / "app.json"), "{\"app\":\"Tolvey\",\"program\":null,\"version\":\"0.1.2\"}\n");
  remove_app_json(home);
  remove_app_json(home);
  EXPECT_FALSE(fs::exists(home / "app.json"));
  EXPECT_TRUE(fs::exists(home / "app-installed.json"));
}

TEST(HomeFiles, MachineJson) {
  TestDir dir;
  struct Case { const char* text; std::optional<Computer> want; };
  const Case cases[] = {
      {R"({"machine":"m1","name":"Desk","extra":[1]})", Computer{"m1", "Desk"}},
      {R"({"machine":"m1","name":""})", Computer{"m1", ""}},
      {R"({"machine":"","name":"Desk"})", std::nullopt},
      {R"({"machine":"m1"})", std::nullopt},
      {R"({"machine":"m1","name":3})", std::nullopt},
      {R"({"machine":"m1","name":"a","name":"b"})", std::nullopt},
      {R"({"machine":"m1","name":"a"} x)", std::nullopt},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(write_file_whole(dir.path() / "machine.json", c.text).ok());
    EXPECT_EQ(read_machine_json(dir.path()), c.want) << c.text;
  }
  fs::remove(dir.path() / "machine.json");
  EXPECT_EQ(read_machine_json(dir.path()), std::nullopt);
}

TEST(HomeFiles, ConfigJsonNamesANormalisedServer) {
  TestDir dir;
  struct Case { const char* text; std::optional<std::string> want; };
  const Case cases[] = {
      {R"({"webUrl":"tolvey.example","other":1})", "http://tolvey.example"},
      {R"({"webUrl":" https://T.example:8443/x/y?z "})", "https://t.example:8443"},
      {R"({"webUrl":null})", std::nullopt},
      {R"({"webUrl":""})", std::nullopt},
      {R"({"webUrl":"ftp://t.example"})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"webUrl":7})", std::nullopt},
      {R"({"webUrl":"a","webUrl":"b"})", std::nullopt},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(write_file_whole(dir.path() / "config.json", c.text).ok());
    EXPECT_EQ(read_config_json(dir.path()), c.want) << c.text;
  }
}

}  // namespace
}  // namespace tolvey
