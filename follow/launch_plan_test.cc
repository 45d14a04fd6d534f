#include "follow/launch_plan.h"

#include <gtest/gtest.h>

#include "follow/install_helper.h"
#include "common/test_dir.h"

namespace tolvey {
namespace {

using namespace std::chrono_literals;

constexpr const char* kOld = "0.1.0 (2025-01-01, aaaaaaa)";
constexpr const char* kServer = "0.2.0 (2025-03-01, bbbbbbb)";

struct Fixture {
  TestDir app, home;
  FakeClock clock;
  FollowStore store{clock};
  BuiltinHelper b;
  Fixture() {
    write_text(app / "tolvey", "helper");
    b.program = app / "tolvey";
    b.info_folder = app / "helper";
    b.version = "0.1.0";
    b.build = kOld;
  }
  std::filesystem::path copy() const { return home / "bin" / "0.1.0-aaaaaaa"; }
  std::filesystem::path server_build(const std::string& name, const std::string& build) {
    auto f = home / "bin" / name;
    write_text(f / ".whole", "server 00\n");
    write_text(f / "helper.json", R"({"build":")" + build + R"(","system":"linux"})");
    return f;
  }
  LaunchPlan plan() { return launch_plan(store, home.path(), b); }
};

TEST(LaunchPlanTest, WaitsForTheFirstCheckAtMostTwentySeconds) {
  Fixture f;
  f.store.start_time();
  EXPECT_EQ(f.plan(), LaunchPlan(WaitPlan{"Checking which helper your server runs…"}));
  f.clock.advance(19'900ms);
  EXPECT_TRUE(std::holds_alternative<WaitPlan>(f.plan()));
  f.clock.advance(100ms);
  EXPECT_EQ(f.plan(), LaunchPlan(RunPlan{f.copy(), {}}));
  // A later start measures from the same first start.
  Fixture g;
  g.store.mark_checked();
  EXPECT_TRUE(std::holds_alternative<RunPlan>(g.plan()));
}

TEST(LaunchPlanTest, Decisions) {
  struct Case {
    const char* name;
    std::optional<std::string> builtin, server, problem;
    bool getting = false;
    bool run_build = false, run_build_whole = true;
    // expected
    const char* folder;  // "copy", "run" or a listed build's name
    std::optional<std::string> hold;
  };
  const std::string p = std::string(" ") + kOld;
  const Case cases[] = {
      {"run build whole", kOld, kServer, {}, false, true, true, "run", {}},
      {"run build without marker", kOld, kServer, {}, false, true, false, "copy",
       "This app's helper" + p + " is older than your server's, " + kServer +
           ". The app gets your server's first."},
      {"same commit", "0.1.0 (2024-01-01, bbbbbbb)", kServer, {}, false, false, true, "copy", {}},
      {"newer built-in", "0.3.0 (2025-09-01, ccccccc)", kServer, {}, false, false, true, "copy", {}},
      {"getting", kOld, kServer, {}, true, false, true, "copy",
       "This app's helper" + p + " is older than your server's, " + kServer +
           ". Getting your server's…"},
      {"problem", kOld, kServer, "It broke.", true, false, true, "copy",
       "This app's helper" + p + " is older than your server's, " + kServer +
           ", and the app cannot get your server's. It broke. No agents start on this "
           "computer until it can."},
      {"no built-in build", {}, kServer, {}, false, false, true, "copy",
       std::string("This app's helper is older than your server's, ") + kServer +
           ". The app gets your server's first."},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.b.build = c.builtin;
    auto run = f.server_build("server-run", "x (2025-03-01, bbbbbbb)");
    if (!c.run_build_whole) std::filesystem::remove(run / ".whole");
    f.store.update([&](FollowMemory& m) {
      m.checked = true;
      m.server_build = c.server;
      m.problem = c.problem;
      m.getting = c.getting;
      if (c.run_build) m.run_build = HelperBuild{run, "x"};
    });
    LaunchPlan got = f.plan();
    auto* r = std::get_if<RunPlan>(&got);
    ASSERT_TRUE(r) << c.name;
    std::string want = c.folder;
    EXPECT_EQ(r->folder, want == "copy" ? (f.home / "bin" / build_folder_name(f.b))
                                        : (want == "run" ? run : f.home / "bin" / want))
        << c.name;
    EXPECT_EQ(r->hold, c.hold) << c.name;
  }
}

TEST(LaunchPlanTest, WithoutServerBuildTheNewestListedBuildRuns) {
  Fixture f;
  f.store.mark_checked();
  f.server_build("server-1", "0.1.5 (2025-06-01, 1111111)");
  f.server_build("server-2", "0.1.6 (2025-07-01, 2222222)");
  f.server_build("server-3", "0.1.7 (2025-07-01, 3333333)");
  f.server_build("server-old", "0.0.9 (2024-12-01, 4444444)");
  f.server_build("server-same", "0.1.0 (2025-09-09, aaaaaaa)");
  auto got = f.plan();
  auto* r = std::get_if<RunPlan>(&got);
  ASSERT_TRUE(r);
  // Equal dates: the one listed last wins, and the listing order is the
  // file system's, so either July build may be it.
  EXPECT_TRUE(r->folder == f.home / "bin" / "server-2" || r->folder == f.home / "bin" / "server-3")
      << r->folder;
  EXPECT_EQ(r->hold, std::nullopt);
}

TEST(LaunchPlanTest, WithoutServerBuildAndNothingNewerTheCopyRuns) {
  Fixture f;
  f.store.mark_checked();
  f.server_build("server-old", "0.0.9 (2024-12-01, 4444444)");
  EXPECT_EQ(f.plan(), LaunchPlan(RunPlan{f.copy(), {}}));
  EXPECT_TRUE(std::filesystem::exists(f.copy() / "tolvey"));
}

TEST(LaunchPlanTest, CopyFailureFails) {
  Fixture f;
  f.store.mark_checked();
  f.b.program = f.app / "gone";
  auto got = f.plan();
  auto* e = std::get_if<FailPlan>(&got);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->error.starts_with("could not copy the helper into ")) << e->error;
}

TEST(LaunchPlanTest, NewerServerBuild) {
  EXPECT_EQ(newer_server_build(std::nullopt, kOld), std::nullopt);
  EXPECT_EQ(newer_server_build(kServer, std::nullopt), kServer);
  EXPECT_EQ(newer_server_build(kServer, kOld), kServer);
  EXPECT_EQ(newer_server_build(kOld, kServer), std::nullopt);
}

}  // namespace
}  // namespace tolvey
