#include "server/helper_home.h"

#include <gtest/gtest.h>

#include "common/test_dir.h"

namespace tolvey {
namespace {

TEST(HelperHomeTest, HomeDir) {
  TestDir t;
  EXPECT_EQ(*helper_home_dir_from(std::nullopt, t.path()), t / ".tolvey");
  EXPECT_EQ(*helper_home_dir_from(std::string(), t.path()), t / ".tolvey");
  EXPECT_EQ(*helper_home_dir_from((t / "x" / "y").string(), std::nullopt), t / "x" / "y");
  auto none = helper_home_dir_from(std::nullopt, std::nullopt);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "No home folder for ~/.tolvey.");
}

TEST(HelperHomeTest, CanonicalizeMissingOk) {
  TestDir t;
  std::filesystem::create_directories(t / "real");
  std::filesystem::create_directory_symlink(t / "real", t / "link");
  EXPECT_EQ(canonicalize_missing_ok(t / "link" / "a" / "b"), t / "real" / "a" / "b");
  EXPECT_EQ(canonicalize_missing_ok(t / "link/"), t / "real");
  EXPECT_EQ(canonicalize_missing_ok("no-such-relative-folder-xyz"), "no-such-relative-folder-xyz");
  EXPECT_EQ(canonicalize_missing_ok("."), std::filesystem::current_path());
}

TEST(HelperHomeTest, FindsTheHelperBesideTheApp) {
  TestDir app;
  auto own = app / "tolvey_desktop";
  auto missing = find_helper_program(std::nullopt, "0.1.2", "L", own);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "the helper is missing from the app (" + (app / "tolvey").string() + ")");
  std::filesystem::create_directories(app / "tolvey");  // a folder is no program
  EXPECT_FALSE(find_helper_program(std::nullopt, "0.1.2", "L", own).ok());
  std::filesystem::remove(app / "tolvey");
  write_text(app / "tolvey", "x");
  write_text(app / "helper" / "helper.json", R"({"build": 12})");
  auto b = find_helper_program(app / "resources", "0.1.2", "L", own);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(b->info_folder, app / "helper");
  EXPECT_EQ(b->build, std::nullopt);
  EXPECT_EQ(b->card_program, std::nullopt);
  EXPECT_EQ(b->label, "L");
  write_text(app / "cardwick", "c");
  write_text(app / "resources" / "helper" / "helper.json", R"({"build": ""})");
  b = find_helper_program(app / "resources", "0.1.2", "L", own);
  EXPECT_EQ(b->info_folder, app / "resources" / "helper");
  EXPECT_EQ(b->build, "");
  EXPECT_EQ(b->card_program, app / "cardwick");
  EXPECT_EQ(find_helper_program(std::nullopt, "v", "L", Result<std::filesystem::path>(fail("gone")))
                .error(),
            "gone");
  EXPECT_EQ(find_helper_program(std::nullopt, "v", "L", std::filesystem::path("tolvey_desktop"))
                .error(),
            "no folder for the app's program");
}

}  // namespace
}  // namespace tolvey
