/*
 * Tests atomic writes and failure-tolerant reads in a fresh folder for each test, named after the
 * process id and removed afterwards.
 */
#include "common/fileio.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tolvey {
namespace {

namespace fs = std::filesystem;

class FileIo : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tolvey-fileio-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(FileIo, WritesWholeAndLeavesNoTempFile) {
  const fs::path file = dir_ / "a.json";
  ASSERT_TRUE(write_file_whole(file, "one").ok());
  // The embedded NUL byte checks that the whole string_view length is written, not a C string.
  ASSERT_TRUE(write_file_whole(file, std::string("t\0wo", 4)).ok());
  EXPECT_EQ(read_file(file), std::string("t\0wo", 4));
  // Only the target remains, so the temporary file was renamed away.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  ASSERT_TRUE(write_file_whole(file, "", "a.json.77.tmp").ok());
  EXPECT_EQ(read_file(file), "");
}

TEST_F(FileIo, FailedWriteKeepsOldFileAndSaysWhy) {
  const fs::path file = dir_ / "a.json";
  ASSERT_TRUE(write_file_whole(file, "old").ok());
  // Opening a folder for writing fails, so the write stops before rename and the old contents
  // survive.
  fs::create_directory(dir_ / "blocker.tmp");  // the temp name is taken by a folder
  const Status s = write_file_whole(file, "new", "blocker.tmp");
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.error().find("Could not write"), std::string::npos);
  EXPECT_EQ(read_file(file), "old");
  // A missing parent folder makes opening the temporary file fail.
  EXPECT_FALSE(write_file_whole(dir_ / "missing" / "x", "y").ok());
}

TEST_F(FileIo, ReadingMissingOrFolderGivesNothing) {
  EXPECT_EQ(read_file(dir_ / "none"), std::nullopt);
  EXPECT_EQ(read_file(dir_), std::nullopt);
}

}  // namespace
}  // namespace tolvey
