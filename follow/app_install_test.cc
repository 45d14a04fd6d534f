/*
 * Tests unpacking and installing app packages, using archives built in memory and an installed
 * copy laid out in a temporary folder. InstalledCopy makes a marked folder whose program reads
 * "old program". package() builds a marked archive whose program is a shell script echoing a
 * version, so the "--version" check can be made to pass or fail. Most tests compare the sorted
 * listing from tree() to prove that a failed install leaves only the old copy. Two tests fork and
 * drop to user 65534 to exercise group and write-permission handling as a non-root updater.
 */
#include "follow/app_install.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/fileio.h"
#include "common/test_dir.h"
#include "follow/test_archive.h"
#include "platform/app_folder.h"
#include "tools/signing/archive_maker.h"

namespace tolvey {
namespace {

namespace fs = std::filesystem;

// Every path below `dir`, for checking that nothing else was written.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  // Paths are made relative to dir and sorted, so whole listings compare exactly whatever order
  // the iterator gives.
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(AppInstallTest, UnpacksFilesAndFoldersKeepingTheExecuteBit) {
  TestDir dir;
  fs::create_directory(dir / "into");
  // The "./" entry leaves no parts once "." is dropped and must still unpack as a folder.
  auto tar = archive_of({{"./", "", AE_IFDIR, 0755},
                         {"tolvey_desktop", "program", AE_IFREG, 04755},
                         {"share/icons/a.png", "png"},
                         {"notes.txt", "n", AE_IFREG, 0666}});
  ASSERT_TRUE(unpack_app_archive(tar, dir / "into").ok());
  EXPECT_EQ(read_file(dir / "into" / "share/icons/a.png"), "png");
  struct stat st {};
  ASSERT_EQ(stat((dir / "into" / "tolvey_desktop").c_str(), &st), 0);
  // 04755 carries the owner's execute bit, so the file becomes 0755 and the setuid bit is not
  // kept.
  EXPECT_EQ(st.st_mode & 07777, 0755u);  // no setuid
  ASSERT_EQ(stat((dir / "into" / "notes.txt").c_str(), &st), 0);
  // 0666 lacks the owner's execute bit, so it becomes 0644, not 0666.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// The package as it is packed: GNU tar, long names in their own headers.
TEST(AppInstallTest, ReadsGnuTarWithLongNames) {
  TestDir dir;
  fs::create_directory(dir / "into");
  // The name is 6 + 120 + 1 + 100 + 4 = 231 characters, too long for a plain tar header's name
  // field, so GNU tar writes it in a header of its own.
  const std::string long_name = "icons/" + std::string(120, 'i') + "/" + std::string(100, 'n') + ".png";
  auto tar = make_tar({{.path = "tolvey_desktop", .data = "program", .mode = 0755}, {.path = long_name, .data = "png"}},
                      true, TarFormat::gnu);
  Status s = unpack_app_archive(tar, dir / "into");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(read_file(dir / "into" / long_name), "png");
  EXPECT_EQ(read_file(dir / "into" / "tolvey_desktop"), "program");
}

TEST(AppInstallTest, RefusesHostileArchivesWritingNothingOutside) {
  struct Case {
    std::string what;
    std::string tar;
  } cases[] = {
      {"parent step", archive_of({{"../escape", "x"}})},
      {"inner parent step", archive_of({{"a/../../escape", "x"}})},
      {"absolute", archive_of({{"/tmp/escape", "x"}})},
      {"backslash", archive_of({{"..\\escape", "x"}})},
      {"symlink, then a file through it", archive_of({{"link", "", AE_IFLNK, 0777, ".."}, {"link/escape", "x"}})},
      {"hard link", archive_of({{"a", "x"}, {"b", "", 0, 0644, "a"}})},
      {"fifo", archive_of({{"fifo", "", AE_IFIFO}})},
      {"device", archive_of({{"dev", "", AE_IFCHR}})},
      // Read as regular files by libarchive; refused by their header's own flag.
      {"contiguous file", make_tar({{.path = "tolvey_desktop", .data = "x", .type_flag = '7'}})},
      {"unknown type flag", make_tar({{.path = "tolvey_desktop", .data = "x", .type_flag = 'Z'}})},
      {"behind too many extended headers", make_tar({{.path = "tolvey_desktop", .data = "x", .extended_headers = 32}})},
      {"plain tar", archive_of({{"tolvey_desktop", "x"}}, false)},
      {"truncated gzip", archive_of({{"tolvey_desktop", std::string(100000, 'x')}}).substr(0, 60)},
      {"not an archive", "hello"},
  };
  // Each case gets a fresh folder. A "../escape" or symlinked write would land beside "into",
  // where the listing below catches it.
  for (const auto& c : cases) {
    TestDir dir;
    fs::create_directory(dir / "into");
    Status s = unpack_app_archive(c.tar, dir / "into");
    EXPECT_FALSE(s.ok()) << c.what;
    for (const auto& p : tree(dir.path())) EXPECT_TRUE(p.starts_with("into")) << c.what << ": " << p;
    // This checks the parent of the test folder, one level further out than a single ".." from
    // "into" reaches.
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escape")) << c.what;
  }
}

struct InstalledCopy {
  TestDir root;
  fs::path folder = root / "tolvey";
  fs::path program = folder / "tolvey_desktop";
  // The old program is never run; install_app_package starts only the new copy's program.
  InstalledCopy() {
    write_text(program, "old program");
    write_text(folder / platform::kAppFolderMarker, "{}");
    fs::permissions(program, fs::perms::owner_all);
  }
};

// A program that answers "--version" as `says` does.
std::string program_saying(const std::string& says) { return "#!/bin/sh\necho " + says + "\n"; }

// The default answers "1.4.0", the version every test passes. The marker makes it a whole copy,
// and the helper file shows that nested folders come across.
std::string package(const std::string& program_text = program_saying("1.4.0")) {
  return archive_of({{"tolvey_desktop", program_text, AE_IFREG, 0755},
                     {std::string(platform::kAppFolderMarker), "{}"},
                     {"helper/helper.json", "{}"}});
}

TEST(AppInstallTest, SwapsTheNewCopyInAndKeepsTheOldAsideUntilItStarts) {
  InstalledCopy c;
  Status s = install_app_package(package(), c.program, "1.4.0");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(read_file(c.program), program_saying("1.4.0"));
  EXPECT_EQ(read_file(c.folder / "helper/helper.json"), "{}");
  auto beside = tree(c.root.path());
  // The kept copy is found by its ".tolvey.old-" prefix. After finish_app_install, only paths
  // under "tolvey" may remain.
  const bool kept = std::any_of(beside.begin(), beside.end(), [](const std::string& p) {
    return p.starts_with(".tolvey.old-") && p.ends_with("tolvey_desktop");
  });
  EXPECT_TRUE(kept);
  finish_app_install(c.program);
  for (const auto& p : tree(c.root.path())) EXPECT_TRUE(p.starts_with("tolvey")) << p;
}

TEST(AppInstallTest, TheNewFolderGetsTheModeOfTheOneItReplaces) {
  // 0750 checks that a mode narrower than the unpacker's 0755 is carried over too.
  for (const auto mode : {fs::perms(0755), fs::perms(0750)}) {
    InstalledCopy c;
    fs::permissions(c.folder, mode);
    Status s = install_app_package(package(), c.program, "1.4.0");
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(read_file(c.program), program_saying("1.4.0"));
    struct stat st {};
    ASSERT_EQ(stat(c.folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, static_cast<unsigned>(mode)) << std::oct << static_cast<unsigned>(mode);
  }
}

// A copy shared with a group that may write it: the new folder is that
// group's, not the updater's own; an updater outside the group cannot give
// it, and then no group may write the new folder.
TEST(AppInstallTest, TheNewFolderGetsTheGroupOfTheOneItReplaces) {
  // Only root can chown to another group here and then become another user for the second half.
  if (geteuid() != 0) GTEST_SKIP() << "giving a folder another group needs root here";
  constexpr gid_t kShared = 4242;
  constexpr uid_t kNobody = 65534;
  auto folder_mode_and_group = [](const fs::path& folder) {
    struct stat st {};
    EXPECT_EQ(stat(folder.c_str(), &st), 0);
    return std::pair{st.st_mode & 07777, st.st_gid};
  };

  {
    InstalledCopy c;
    ASSERT_EQ(chown(c.folder.c_str(), static_cast<uid_t>(-1), kShared), 0);
    fs::permissions(c.folder, fs::perms(0775));
    std::vector<std::string> logged;
    Status s = install_app_package(package(), c.program, "1.4.0", {},
                                   [&](std::string_view line) { logged.emplace_back(line); });
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(read_file(c.program), program_saying("1.4.0"));
    // chown succeeded, so the old group is kept along with its write bit: 0775.
    EXPECT_EQ(folder_mode_and_group(c.folder), std::pair(0775u, kShared));
    EXPECT_EQ(logged, std::vector<std::string>{"update: the new copy's folder takes the group 4242 of the one it replaces"});
  }

  // The updater is nobody, who is not in the folder's group.
  InstalledCopy c;
  for (const fs::path& p : {c.root.path(), c.folder, c.program, c.folder / platform::kAppFolderMarker})
    ASSERT_EQ(chown(p.c_str(), kNobody, kNobody), 0);
  // Everything belongs to nobody, so nobody may replace the copy. Only the folder's group is one
  // nobody is not in.
  ASSERT_EQ(chown(c.folder.c_str(), kNobody, kShared), 0);
  fs::permissions(c.folder, fs::perms(0775));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Supplementary groups are dropped first, since after setuid that is no longer allowed. Exit
    // code 3 marks a failed drop, apart from 1 (install failed) and 2 (wrong log line).
    if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(3);
    std::vector<std::string> logged;
    Status s = install_app_package(package(), c.program, "1.4.0", {},
                                   [&](std::string_view line) { logged.emplace_back(line); });
    if (!s.ok()) _exit(1);
    const bool told = logged == std::vector<std::string>{
        "update: the new copy's folder cannot take the group 4242 of the one it replaces (Operation not "
        "permitted), so only its owner may write to it"};
    _exit(told ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_file(c.program), program_saying("1.4.0"));
  // With chown refused, 0775 loses group and other write: 0775 & ~022 = 0755. The folder keeps the
  // group it was made with, which is nobody's after setgid.
  EXPECT_EQ(folder_mode_and_group(c.folder), std::pair(0755u, kNobody));
}

TEST(AppInstallTest, NothingChangesPlacesUntilTheCallerAgrees) {
  InstalledCopy c;
  bool asked = false;
  // before_swap runs only after unpacking, the whole-copy check, the "--version" run and the mode
  // copy. Its error is returned as it is.
  Status s = install_app_package(package(), c.program, "1.4.0", [&]() -> Status {
    asked = true;
    // The new copy is whole and checked by now; the old one still runs.
    EXPECT_EQ(read_file(c.program), "old program");
    return fail("Tolvey is quitting.");
  });
  EXPECT_TRUE(asked);
  EXPECT_EQ(s.error(), "Tolvey is quitting.");
  // No fresh folder is left beside the old one, because give_up removed it.
  EXPECT_EQ(tree(c.root.path()),
            (std::vector<std::string>{"tolvey", "tolvey/tolvey-app-folder.json", "tolvey/tolvey_desktop"}));

  // A package that fails before never asks.
  asked = false;
  // A program saying 1.3.0 fails check_starts, which runs before before_swap, so asked stays
  // false.
  s = install_app_package(package(program_saying("1.3.0")), c.program, "1.4.0", [&]() -> Status {
    asked = true;
    return {};
  });
  EXPECT_FALSE(s.ok());
  EXPECT_FALSE(asked);
}

TEST(AppInstallTest, AFailedInstallLeavesTheRunningCopyAlone) {
  // "not ours" has a program but no marker, so it fails the whole-copy check with the same
  // sentence as a missing program. "not a program" is matched only by its prefix, because the
  // start error comes from the system.
  struct Case {
    std::string what, package, error;
  } cases[] = {
      {"hostile", archive_of({{"../x", "x"}}), "The package holds an entry Tolvey will not unpack: ../x"},
      {"contiguous program",
       make_tar({{.path = "tolvey_desktop", .data = program_saying("1.4.0"), .mode = 0755, .type_flag = '7'},
                 {.path = std::string(platform::kAppFolderMarker), .data = "{}"}}),
       "The package holds an entry Tolvey will not unpack: tolvey_desktop (neither a plain file nor a folder)."},
      {"no program", archive_of({{std::string(platform::kAppFolderMarker), "{}"}}),
       "The package of Tolvey 1.4.0 holds no program to start."},
      {"not ours", archive_of({{"tolvey_desktop", "p", AE_IFREG, 0755}}),
       "The package of Tolvey 1.4.0 holds no program to start."},
      {"another version", package(program_saying("1.3.0")),
       "Tolvey 1.4.0 does not start on this computer (it says it is 1.3.0)."},
      {"does not run", package("#!/bin/sh\nexit 3\n"),
       "Tolvey 1.4.0 does not start on this computer (exit code: 3)."},
      {"not a program", package("\x7f" "ELF garbage"), "Tolvey 1.4.0 does not start on this computer ("},
  };
  for (const auto& k : cases) {
    InstalledCopy c;
    Status s = install_app_package(k.package, c.program, "1.4.0");
    EXPECT_TRUE(s.error().starts_with(k.error)) << k.what << ": " << s.error();
    EXPECT_EQ(read_file(c.program), "old program") << k.what;
    EXPECT_EQ(tree(c.root.path()), (std::vector<std::string>{"tolvey", "tolvey/tolvey-app-folder.json",
                                                              "tolvey/tolvey_desktop"}))
        << k.what;
  }
}

// Without the marker, the early check and the install both refuse with the same sentence, and
// nothing is written over the build.
TEST(AppInstallTest, OnlyAMarkedFolderIsReplaced) {
  TestDir root;
  write_text(root / "build" / "tolvey_desktop", "a development build");
  const std::string why = "This copy of Tolvey was not installed from a Tolvey package, so it cannot replace itself.";
  EXPECT_EQ(replaceable_app_folder(root / "build" / "tolvey_desktop").error(), why);
  Status s = install_app_package(package(), root / "build" / "tolvey_desktop", "1.4.0");
  EXPECT_EQ(s.error(), why);
  EXPECT_EQ(read_file(root / "build" / "tolvey_desktop"), "a development build");
}

TEST(AppInstallTest, AFolderThatIsNotWritableFailsWithASentence) {
  InstalledCopy c;
  fs::permissions(c.root.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(c.folder, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  // Root may write anywhere: the install runs as nobody in a child then.
  const bool root = geteuid() == 0;
  // Without root, the parent folder becomes read-only to its owner, so no folder can be made
  // beside the copy.
  if (!root) fs::permissions(c.root.path(), fs::perms::owner_read | fs::perms::owner_exec);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // As root, permission bits do not bind, so the child becomes 65534, to whom both folders grant
    // only read and execute.
    if (root && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    const std::string why =
        "Tolvey cannot update itself: its folder " + c.folder.string() + " is not writable for you.";
    Status s = install_app_package(package(), c.program, "1.4.0");
    auto known = replaceable_app_folder(c.program);
    _exit(s.error().starts_with(why) && !known.ok() && known.error().starts_with(why) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Owner write is given back before the checks so the tree can be removed afterwards.
  fs::permissions(c.root.path(), fs::perms::owner_all);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_file(c.program), "old program");
}

}  // namespace
}  // namespace tolvey
