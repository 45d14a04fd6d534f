#include "server/repo_folder.h"

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "platform/fake/recording_launcher.h"

namespace tolvey {
namespace {

namespace fs = std::filesystem;

TEST(RepoFolderTest, RepoKeys) {
  const std::string allowed = "abcXYZ019-_:.";
  const struct {
    std::string key;
    bool ok;
  } cases[] = {
      {"github.com:me/repo", false},  // a slash
      {"my repo", false},
      {"caf\xc3\xa9", false},
      {"", false},
      {"a\tb", false},
      {std::string("a\0b", 3), false},
      {"Repo-1_x:y.z", true},
      {allowed, true},
      {std::string(200, 'k'), true},
      {std::string(201, 'k'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_repo_key(c.key), c.ok) << c.key;
}

TEST(RepoFolderTest, FolderOfReply) {
  EXPECT_EQ(folder_of_reply(Json{{"ok", true}, {"folder", "/r"}}), "/r");
  for (const Json& reply : {Json{{"ok", true}}, Json{{"folder", nullptr}}, Json{{"folder", 7}},
                            Json{{"folder", Json::array({"/r"})}}, Json("/r")})
    EXPECT_EQ(folder_of_reply(reply), std::nullopt) << reply.dump();
}

TEST(RepoFolderTest, OpensATerminalOnlyInAnExistingFolder) {
  TestDir dir;
  write_text(dir / "bin" / "xterm", "#!/bin/sh\n");
  fs::permissions(dir / "bin" / "xterm", fs::perms::owner_all);
  write_text(dir / "file", "");
  fs::create_directories(dir / "repo");
  fs::create_directory_symlink(dir / "repo", dir / "link");
  const platform::TerminalLookup lookup{(dir / "bin").string(), std::nullopt};

  const struct {
    std::string folder;
    std::string error;
  } refused[] = {
      {(dir / "file").string(), (dir / "file").string() + " is not a folder on this computer."},
      {(dir / "missing").string(), (dir / "missing").string() + " is not a folder on this computer."},
      {"repo", "repo is not a folder on this computer."},
      {"", " is not a folder on this computer."},
      {(dir / "repo").string() + std::string("\0x", 2),
       (dir / "repo").string() + std::string("\0x", 2) + " is not a folder on this computer."},
  };
  platform::fake::RecordingLauncher launcher;
  for (const auto& c : refused)
    EXPECT_EQ(open_terminal_in_folder(launcher, c.folder, lookup).error(), c.error);
  EXPECT_TRUE(launcher.launches().empty());

  // Links are followed.
  ASSERT_TRUE(open_terminal_in_folder(launcher, (dir / "link").string(), lookup));
  ASSERT_EQ(launcher.launches().size(), 1u);
  EXPECT_EQ(launcher.launches()[0].program, dir / "bin" / "xterm");
  EXPECT_EQ(launcher.launches()[0].working_folder, dir / "link");

  EXPECT_EQ(open_terminal_in_folder(launcher, (dir / "repo").string(), {"", std::nullopt}).error(),
            platform::kNoTerminal);
  launcher.fail_with("Permission denied");
  EXPECT_EQ(open_terminal_in_folder(launcher, (dir / "repo").string(), lookup).error(), "Permission denied");
}

}  // namespace
}  // namespace tolvey
