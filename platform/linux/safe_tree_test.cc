#include "platform/safe_tree.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/fileio.h"
#include "common/test_dir.h"

namespace tolvey::platform {
namespace {

namespace fs = std::filesystem;

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Links already in the tree (made by anyone) never lead a write outside it.
TEST(SafeTree, NeverWritesThroughLinks) {
  TestDir dir;
  fs::create_directories(dir / "root");
  fs::create_directories(dir / "outside");
  write_text(dir / "outside" / "target", "kept");
  fs::create_directory_symlink(dir / "outside", dir / "root" / "to-outside");
  fs::create_symlink(dir / "outside" / "target", dir / "root" / "file-link");
  auto tree = SafeTree::open(dir / "root");
  ASSERT_TRUE(tree.ok()) << tree.error();

  EXPECT_FALSE(tree->create_file({"to-outside", "evil"}, 0644).ok());
  EXPECT_FALSE(tree->make_dir({"to-outside", "sub"}, 0755).ok());
  EXPECT_FALSE(tree->make_dir({"to-outside"}, 0755).ok());
  EXPECT_FALSE(tree->create_file({"file-link"}, 0644).ok());
  EXPECT_FALSE(tree->create_file({".."}, 0644).ok());
  EXPECT_FALSE(tree->create_file({"a/b"}, 0644).ok());
  EXPECT_EQ(read_file(dir / "outside" / "target"), "kept");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "outside"), fs::directory_iterator()), 1);

  // The root itself must not be a link.
  fs::create_directory_symlink(dir / "outside", dir / "root-link");
  EXPECT_FALSE(SafeTree::open(dir / "root-link").ok());
}

TEST(SafeTree, WritesFilesAndFoldersAndReplacesAFile) {
  TestDir dir;
  auto tree = SafeTree::open(dir.path());
  ASSERT_TRUE(tree.ok());
  ASSERT_TRUE(tree->make_dir({"a", "b"}, 0755).ok());
  ASSERT_TRUE(tree->make_dir({"a", "b"}, 0755).ok());  // already there
  for (std::string_view text : {"first version", "second"}) {
    auto file = tree->create_file({"a", "b", "c.txt"}, 0644);
    ASSERT_TRUE(file.ok()) << file.error();
    ASSERT_TRUE(file->write_at(0, bytes_of(text)).ok());
    ASSERT_TRUE(file->finish(text.size() + 3, 1'700'000'000).ok());
  }
  EXPECT_EQ(read_file(dir / "a" / "b" / "c.txt"), std::string("second\0\0\0", 9));
  EXPECT_EQ(fs::last_write_time(dir / "a" / "b" / "c.txt").time_since_epoch().count() != 0, true);
  // A folder of the file's name stays a folder.
  EXPECT_FALSE(tree->create_file({"a", "b"}, 0644).ok());
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
}

}  // namespace
}  // namespace tolvey::platform
