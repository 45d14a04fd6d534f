#include "follow/builds_folder.h"

#include <gtest/gtest.h>

#include "follow/follow_memory.h"
#include "common/test_dir.h"

namespace tolvey {
namespace {

void make_build(const TestDir& home, const std::string& name, const std::string& whole,
                const std::string& helper_json) {
  auto f = home / "bin" / name;
  std::filesystem::create_directories(f);
  if (!whole.empty()) write_text(f / ".whole", whole);
  if (!helper_json.empty()) write_text(f / "helper.json", helper_json);
}

TEST(BuildsFolderTest, IsWhole) {
  TestDir home;
  make_build(home, "server-a", "server \n", "");
  make_build(home, "copy", "tolvey 10\ncardwick 0\n", "");
  make_build(home, "none", "", "");
  make_build(home, "bad", "server \xff\n", "");
  EXPECT_TRUE(is_whole(home / "bin" / "server-a"));
  EXPECT_FALSE(is_whole(home / "bin" / "copy"));
  EXPECT_FALSE(is_whole(home / "bin" / "none"));
  EXPECT_FALSE(is_whole(home / "bin" / "bad"));
}

TEST(BuildsFolderTest, ListsCompleteBuildsForThisSystem) {
  TestDir home;
  EXPECT_TRUE(list_builds(home.path()).empty());  // no builds folder
  make_build(home, "server-", "server x\n", R"({"build":"a","system":"linux"})");
  make_build(home, "server-mac", "server x\n", R"({"build":"b","system":"macos"})");
  make_build(home, "server-num", "server x\n", R"({"build":7,"system":"linux"})");
  make_build(home, "server-nosys", "server x\n", R"({"build":"c"})");
  make_build(home, "server-part", "", R"({"build":"d","system":"linux"})");
  make_build(home, "0.1.2-abc1234", "server x\n", R"({"build":"e","system":"linux"})");
  make_build(home, "server-arr", "server x\n", R"(["build"])");
  auto builds = list_builds(home.path());
  ASSERT_EQ(builds.size(), 1u);
  EXPECT_EQ(builds[0].build, "a");
  EXPECT_EQ(builds[0].folder, home / "bin" / "server-");
}

TEST(BuildsFolderTest, ReadHelperJson) {
  TestDir home;
  write_text(home / "helper.json", R"({"build":"x","system":3})");
  auto info = read_helper_json(home.path());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->build, "x");
  EXPECT_EQ(info->system, "");
  write_text(home / "helper.json", "not json");
  EXPECT_FALSE(read_helper_json(home.path()));
}

TEST(FollowStateTest, FreshAndBehind) {
  FollowStore store;
  BuiltinHelper b;
  b.build = "1 (2025-01-01, aaaaaaa)";
  store.set_builtin_label(b);
  auto running = [] { return std::optional<std::string>(); };
  FollowState s = follow_state(store, "app", running);
  EXPECT_EQ(s.would_run, b.build);
  EXPECT_EQ(s.builtin, b.build);
  EXPECT_FALSE(s.behind);
  EXPECT_EQ(dump_json(write_follow_state(s)),
            R"x({"app":"app","running":null,"wouldRun":"1 (2025-01-01, aaaaaaa)",)x"
            R"x("builtin":"1 (2025-01-01, aaaaaaa)","expected":null,"behind":false,)x"
            R"x("getting":false,"problem":null,"note":null})x");

  store.update([](FollowMemory& m) {
    m.server_build = "1 (2025-02-01, bbbbbbb)";
    m.problem = "It failed.";
  });
  s = follow_state(store, "app", running);
  EXPECT_TRUE(s.behind);
  EXPECT_EQ(s.problem, "It failed.");
  // The same commit with other text is not behind, and hides the problem.
  store.update([](FollowMemory& m) { m.server_build = "2 (2025-02-01, aaaaaaa)"; });
  s = follow_state(store, "app", running);
  EXPECT_FALSE(s.behind);
  EXPECT_EQ(s.problem, std::nullopt);
  // Nothing that would run while the server names a build: behind.
  FollowStore bare;
  bare.update([](FollowMemory& m) { m.server_build = "x"; });
  EXPECT_TRUE(follow_state(bare, "app", running).behind);
}

}  // namespace
}  // namespace tolvey
