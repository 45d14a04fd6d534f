#include "follow/unpack_helper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "common/fileio.h"
#include "common/test_dir.h"
#include "follow/launch_plan.h"
#include "tools/signing/archive_maker.h"

namespace tolvey {
namespace {

namespace fs = std::filesystem;
using Kind = ArchiveEntry::Kind;

constexpr const char* kBuild = "1.4.0 (2025-07-01, abc1234)";

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::vector<ArchiveEntry> good_entries() { return helper_entries(kBuild, "linux", "#!/bin/sh\necho hi\n"); }

std::vector<ArchiveEntry> with(std::vector<ArchiveEntry> entries, std::vector<ArchiveEntry> more) {
  entries.insert(entries.end(), more.begin(), more.end());
  return entries;
}

// Every path under `root`, links not followed.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    out.insert(fs::relative(it->path(), root).string());
  return out;
}

class Unpack : public ::testing::Test {
 protected:
  TestDir dir;
  fs::path home = dir / "home";
  fs::path outside = dir / "outside";
  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(outside);
  }
  Result<HelperBuild> unpack(const std::string& archive, const UnpackLimits& limits = {},
                             std::optional<fs::path> card = std::nullopt) {
    return unpack_helper(home, bytes_of(archive), kBuild, card, limits);
  }
};

TEST_F(Unpack, MakesAWholeBuildFolderNamedByTheDigest) {
  std::string archive = make_tar(with(good_entries(),
      {{.path = "lib", .mode = 0755, .kind = Kind::dir},
       {.path = "/lib/data.txt", .data = "data"},            // a leading separator stays inside
       {.path = "lib\\win.txt", .data = "win"},              // "\" separates too
       {.path = "./a/./b/c.txt", .data = "c"}}));
  fs::path card = dir / "cardwick-src";
  write_text(card, "card program");
  auto build = unpack(archive, {}, card);
  ASSERT_TRUE(build.ok()) << build.error();
  const std::string digest = archive_digest(bytes_of(archive));
  EXPECT_EQ(build->folder, home / "bin" / ("server-" + digest.substr(0, 16)));
  EXPECT_EQ(build->build, kBuild);
  EXPECT_EQ(read_file(build->folder / ".whole"), "server " + digest + "\n");
  EXPECT_EQ(read_file(build->folder / "lib" / "data.txt"), "data");
  EXPECT_EQ(read_file(build->folder / "lib" / "win.txt"), "win");
  EXPECT_EQ(read_file(build->folder / "a" / "b" / "c.txt"), "c");
  EXPECT_EQ(read_file(build->folder / "cardwick"), "card program");
  struct stat st {};
  ASSERT_EQ(::stat((build->folder / "tolvey").c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  // Only the build folder in the builds folder; nothing left beside it.
  EXPECT_EQ(tree(home / "bin").count(".server-" + digest.substr(0, 16) + "." + std::to_string(::getpid())), 0u);
  EXPECT_EQ(list_builds(home), std::vector<HelperBuild>{*build});
  EXPECT_TRUE(tree(outside).empty());
}

TEST_F(Unpack, RefusesHostileArchivesAndLeavesNothingBehind) {
  UnpackLimits small{.max_bytes = 1 << 20, .max_entries = 50};
  std::string good = make_tar(good_entries());
  std::vector<ArchiveEntry> many;
  for (int i = 0; i < 51; ++i) many.push_back({.path = "f" + std::to_string(i), .data = "x"});
  const std::string link_text = "the archive holds a link or a special file, which a helper never has.";
  const std::string outside_text = "the archive reaches outside its own folder.";
  const std::string bomb_text = "the archive unpacks to more than any helper should be.";
  struct Case {
    std::string name;
    std::string archive;
    std::string error;  // the whole text, or its beginning when it ends in ": "
  } cases[] = {
      {"dot-dot", make_tar(with(good_entries(), {{.path = "../escaped", .data = "x"}})), outside_text},
      {"dot-dot inside", make_tar(with(good_entries(), {{.path = "a/../../escaped", .data = "x"}})), outside_text},
      {"dot-dot backslash", make_tar(with(good_entries(), {{.path = "..\\escaped", .data = "x"}})), outside_text},
      {"dot-dot folder", make_tar(with(good_entries(), {{.path = "a/..", .kind = Kind::dir}})), outside_text},
      {"symlink", make_tar(with(good_entries(), {{.path = "in", .kind = Kind::symlink, .link = "helper.json"}})), link_text},
      {"symlink then through it",
       make_tar({{.path = "link", .kind = Kind::symlink, .link = outside.string()},
                 {.path = "link/evil", .data = "x"}}), link_text},
      {"hard link", make_tar(with(good_entries(), {{.path = "hard", .kind = Kind::hardlink, .link = "helper.json"}})), link_text},
      {"char device", make_tar(with(good_entries(), {{.path = "tty", .kind = Kind::chardev}})), link_text},
      {"block device", make_tar(with(good_entries(), {{.path = "sda", .kind = Kind::blockdev}})), link_text},
      {"fifo", make_tar(with(good_entries(), {{.path = "pipe", .kind = Kind::fifo}})), link_text},
      // Read as regular files by libarchive; refused by their own flag.
      {"contiguous file", make_tar(with(good_entries(), {{.path = "contig", .data = "x", .type_flag = '7'}})), link_text},
      {"unknown type flag", make_tar(with(good_entries(), {{.path = "odd", .data = "x", .type_flag = 'Z'}})), link_text},
      {"contiguous helper program",
       make_tar({good_entries()[0], {.path = "tolvey", .data = "#!/bin/sh\n", .mode = 0755, .type_flag = '7'}}), link_text},
      {"plain tar", make_tar(good_entries(), false), "the archive does not read: it is not a gzip-compressed tar"},
      {"double gzip", gzip(make_tar(good_entries())), "the archive does not read: it is not a gzip-compressed tar"},
      {"not an archive", std::string("this is no archive at all"), "the archive does not read: "},
      {"empty", std::string(), "the archive does not read: "},
      {"truncated gzip", good.substr(0, good.size() / 2), ""},
      {"bomb", make_tar(with(good_entries(), {{.path = "zeros", .data = std::string(2 << 20, '\0')}})), bomb_text},
      {"too many entries", make_tar(with(good_entries(), many)), bomb_text},
      {"no helper.json", make_tar({{.path = "tolvey", .data = "x", .mode = 0755}}), "the archive has no helper.json."},
      {"helper.json without build",
       make_tar({{.path = "helper.json", .data = R"({"system":"linux"})"}, {.path = "tolvey", .data = "x"}}),
       "the archive has no helper.json."},
      {"wrong build", make_tar(helper_entries("1.4.0 (2025-07-01, abc1234) ", "linux")),
       "the signed helper calls itself 1.4.0 (2025-07-01, abc1234) , not the 1.4.0 (2025-07-01, abc1234) the server names."},
      {"wrong build and system", make_tar(helper_entries("1.3.0", "windows")),
       "the signed helper calls itself 1.3.0, not the 1.4.0 (2025-07-01, abc1234) the server names."},
      {"wrong system", make_tar(helper_entries(kBuild, "windows")), "the helper is for windows, not this system."},
      {"no system",
       make_tar({{.path = "helper.json", .data = std::string(R"({"build":")") + kBuild + "\"}"},
                 {.path = "tolvey", .data = "x"}}),
       "the helper is for , not this system."},
      {"no helper program", make_tar({good_entries()[0]}), "the archive has no helper program."},
      {"helper program is a folder",
       make_tar({good_entries()[0], {.path = "tolvey", .mode = 0755, .kind = Kind::dir}}),
       "the archive has no helper program."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = unpack(c.archive, small);
    ASSERT_FALSE(result.ok());
    if (c.error.ends_with(": ") || c.error.empty()) {
      EXPECT_TRUE(result.error().starts_with(c.error.empty() ? "" : c.error)) << result.error();
      EXPECT_TRUE(result.error().starts_with("the archive does not read: ") ||
                  result.error().starts_with("could not unpack: "))
          << result.error();
    } else {
      EXPECT_EQ(result.error(), c.error);
    }
    // Nothing written anywhere: the builds folder is empty, outside untouched.
    EXPECT_TRUE(tree(home / "bin").empty());
    EXPECT_TRUE(tree(outside).empty());
    EXPECT_EQ(tree(dir.path()), (std::set<std::string>{"home", "home/bin", "outside"}));
    EXPECT_TRUE(list_builds(home).empty());
  }
}

// The type flag is the entry's own header's, behind any extended headers: a
// long name in a pax header ('x') or in a GNU one ('L').
TEST_F(Unpack, JudgesTheEntrysOwnHeaderBehindExtendedOnes) {
  const std::string long_name = std::string(120, 'n') + "/" + std::string(120, 'm');
  const std::string long_text = "long";
  // pax: accepted, and refused when the entry behind the 'x' header is contiguous.
  auto pax = with(good_entries(), {{.path = long_name, .data = long_text}, {.path = "é-dir/", .kind = Kind::dir}});
  auto build = unpack(make_tar(pax));
  ASSERT_TRUE(build.ok()) << build.error();
  EXPECT_EQ(read_file(build->folder / long_name), long_text);
  EXPECT_TRUE(fs::is_directory(build->folder / "é-dir"));
  pax[2].type_flag = '7';
  EXPECT_EQ(unpack(make_tar(pax)).error(), "the archive holds a link or a special file, which a helper never has.");

  // GNU tar: the same behind 'L' headers.
  auto gnu = with(good_entries(), {{.path = long_name, .data = long_text}});
  build = unpack(make_tar(gnu, true, TarFormat::gnu));
  ASSERT_TRUE(build.ok()) << build.error();
  EXPECT_EQ(read_file(build->folder / long_name), long_text);
  gnu[2].type_flag = '7';
  EXPECT_EQ(unpack(make_tar(gnu, true, TarFormat::gnu)).error(),
            "the archive holds a link or a special file, which a helper never has.");
}

// libarchive reads at most 32 headers for one entry, extended ones and its
// own; the entry behind more comes back unread, and is refused as such.
TEST_F(Unpack, FollowsExtendedHeadersAsDeepAsTheReaderAndNoFurther) {
  const std::string link_text = "the archive holds a link or a special file, which a helper never has.";
  const std::string unread_text =
      "the archive does not read: an entry has no file type: more extended headers lead to it than the reader reads";
  struct Case {
    unsigned extended;
    char flag;
    std::string error;  // empty: unpacked
  } cases[] = {
      {31, 0, ""},
      {31, '7', link_text},  // the flag of the 32nd header, the last one read
      {32, 0, unread_text},
      {32, '7', unread_text},
      {40, 0, unread_text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.extended) + " extended headers, flag " + std::string(1, c.flag ? c.flag : '0'));
    auto build = unpack(make_tar(
        with(good_entries(), {{.path = "deep.txt", .data = "deep", .type_flag = c.flag, .extended_headers = c.extended},
                              {.path = "after.txt", .data = "after"}})));
    if (c.error.empty()) {
      ASSERT_TRUE(build.ok()) << build.error();
      EXPECT_EQ(read_file(build->folder / "deep.txt"), "deep");
      EXPECT_EQ(read_file(build->folder / "after.txt"), "after");
      fs::remove_all(build->folder);
    } else {
      ASSERT_FALSE(build.ok());
      EXPECT_EQ(build.error(), c.error);
      EXPECT_TRUE(tree(home / "bin").empty());
    }
  }
}

TEST_F(Unpack, DropsSetuidSetgidAndStickyButKeepsExecute) {
  auto entries = good_entries();
  entries[1].mode = 06755;
  entries.push_back({.path = "shared", .mode = 01777, .kind = Kind::dir});
  entries.push_back({.path = "tool", .data = "x", .mode = 02711});
  auto build = unpack(make_tar(entries));
  ASSERT_TRUE(build.ok()) << build.error();
  for (const char* name : {"tolvey", "shared", "tool"}) {
    struct stat st {};
    ASSERT_EQ(::stat((build->folder / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07000, 0u) << name;
    EXPECT_TRUE(st.st_mode & S_IXUSR) << name;
  }
}

TEST_F(Unpack, ReusesAWholeFolderAndReplacesABrokenOne) {
  std::string archive = make_tar(good_entries());
  auto first = unpack(archive);
  ASSERT_TRUE(first.ok()) << first.error();
  // Reused: a file added since stays, helper.json of the folder decides.
  write_text(first->folder / "left-alone", "x");
  auto again = unpack(archive);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *first);
  EXPECT_TRUE(fs::exists(first->folder / "left-alone"));

  // A wrong marker: unpacked afresh, the old folder replaced whole.
  write_text(first->folder / ".whole", "server 00\n");
  auto fresh = unpack(archive);
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  EXPECT_FALSE(fs::exists(first->folder / "left-alone"));
  EXPECT_EQ(tree(home / "bin"), (std::set<std::string>{fresh->folder.filename().string(),
                                                       fresh->folder.filename().string() + "/.whole",
                                                       fresh->folder.filename().string() + "/helper.json",
                                                       fresh->folder.filename().string() + "/tolvey"}));
}

TEST_F(Unpack, AHalfWrittenBuildIsNeverListed) {
  // What an unpack leaves while it runs, or when it dies: a temporary folder
  // (with or without its marker) and a final folder without one.
  const fs::path bin = home / "bin";
  for (const fs::path& folder : {bin / ".server-0123456789abcdef.77", bin / "server-0123456789abcdef"}) {
    write_text(folder / "helper.json", std::string(R"({"build":")") + kBuild + R"(","system":"linux"})");
    write_text(folder / "tolvey", "x");
  }
  write_text(bin / ".server-0123456789abcdef.77" / ".whole", "server 01\n");
  EXPECT_TRUE(list_builds(home).empty());
}

}  // namespace
}  // namespace tolvey
