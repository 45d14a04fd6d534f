#include "follow/install_helper.h"

#include <gtest/gtest.h>

#include "common/fileio.h"
#include "common/test_dir.h"

namespace tolvey {
namespace {

struct Fixture {
  TestDir app, home;
  BuiltinHelper b;
  Fixture() {
    write_text(app / "tolvey", "helper program");
    write_text(app / "cardwick", "cards");
    write_text(app / "helper" / "helper.json", R"x({"build":"0.1.2 (2025-07-01, abc1234)"})x");
    write_text(app / "helper" / "sub" / "more.txt", "more");
    b.program = app / "tolvey";
    b.card_program = app / "cardwick";
    b.info_folder = app / "helper";
    b.version = "0.1.2";
    b.build = "0.1.2 (2025-07-01, abc1234def)";
  }
};

TEST(InstallHelperTest, FolderName) {
  BuiltinHelper b;
  b.version = "0.1.2";
  EXPECT_EQ(build_folder_name(b), "0.1.2");
  b.build = "0.1.2 (2025-07-01)";
  EXPECT_EQ(build_folder_name(b), "0.1.2");
  b.build = "0.1.2 (2025-07-01, abc1234def)";
  EXPECT_EQ(build_folder_name(b), "0.1.2-abc1234");
}

TEST(InstallHelperTest, CopiesOnceThenReuses) {
  Fixture f;
  auto folder = install_helper(f.home.path(), f.b);
  ASSERT_TRUE(folder.ok()) << folder.error();
  EXPECT_EQ(*folder, f.home / "bin" / "0.1.2-abc1234");
  EXPECT_EQ(read_file(*folder / ".whole"), "tolvey 14\ncardwick 5\n");
  EXPECT_EQ(read_file(*folder / "tolvey"), "helper program");
  EXPECT_EQ(read_file(*folder / "cardwick"), "cards");
  EXPECT_EQ(read_file(*folder / "sub" / "more.txt"), "more");
  EXPECT_TRUE(read_file(*folder / "helper.json").has_value());

  // The second call copies nothing: a file changed in place stays.
  write_text(*folder / "tolvey", "changed in the copy....");
  ASSERT_TRUE(install_helper(f.home.path(), f.b).ok());
  EXPECT_EQ(read_file(*folder / "tolvey"), "changed in the copy....");

  // A program of another size makes a fresh copy.
  write_text(f.app / "tolvey", "a new helper program");
  ASSERT_TRUE(install_helper(f.home.path(), f.b).ok());
  EXPECT_EQ(read_file(*folder / "tolvey"), "a new helper program");
  // No temporary folder is left behind.
  int entries = 0;
  for (auto& e : std::filesystem::directory_iterator(f.home / "bin")) (void)e, ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(InstallHelperTest, NoCardProgramAndAnInterruptedCopy) {
  Fixture f;
  f.b.card_program.reset();
  std::filesystem::create_directories(f.home / "bin" / "0.1.2-abc1234");
  write_text(f.home / "bin" / "0.1.2-abc1234" / "stale", "x");
  auto folder = install_helper(f.home.path(), f.b);
  ASSERT_TRUE(folder.ok());
  EXPECT_EQ(read_file(*folder / ".whole"), "tolvey 14\ncardwick 0\n");
  EXPECT_FALSE(std::filesystem::exists(*folder / "cardwick"));
  EXPECT_FALSE(std::filesystem::exists(*folder / "stale"));
}

TEST(InstallHelperTest, ErrorNamesTheFinalFolder) {
  Fixture f;
  f.b.program = f.app / "missing";
  auto folder = install_helper(f.home.path(), f.b);
  ASSERT_FALSE(folder.ok());
  std::string want =
      "could not copy the helper into " + (f.home / "bin" / "0.1.2-abc1234").string() + ": ";
  EXPECT_EQ(folder.error().substr(0, want.size()), want) << folder.error();
}

}  // namespace
}  // namespace tolvey
