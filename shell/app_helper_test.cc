// The app's helper as a real child (the fake helper beside the program): what
// its reports do to the app, and keeping another helper.
#include <thread>

#include "server/keeper_events.h"
#include "shell/app_test_fixture.h"
#include "shell/reach.h"
#include "shell/windows.h"

namespace tolvey::apptest {
namespace {

void forget_last_helper_state() {
  std::lock_guard lock(last_helper_state().mu);
  last_helper_state().state.clear();
}

TEST(AppHelperTest, ABusyHelperShowsTakeoverAndKeepingItStopsOurs) {
  forget_last_helper_state();
  AppFixture f({.helper_beside = true});
  write_text(f.home / "fake-helper.json", R"({"busyPid":4242})");
  AppState& s = f.make_state();
  ensure_main_window(s);
  f.app->load("main", "http://tolvey.test/");
  start_app_keeper(s);
  f.track_keeper();
  ASSERT_TRUE(pump_until(f, [&] { return !f.calls("main", "navigate ").empty(); }));
  EXPECT_EQ(f.screen(), Json({{"screen", "takeover"}, {"kind", "terminal"}, {"system", "linux"}, {"error", nullptr}}));
  EXPECT_TRUE(f.logged("takeover: another helper already runs here (terminal, pid 4242): showing dialog C"));
  EXPECT_EQ(f.calls("main", "navigate "), std::vector<std::string>{f.local_page()});

  write_text(f.home / "app.json", "{}\n");
  f.load("main", f.local_page());
  EXPECT_EQ(f.call("main", "takeover_keep"), Json({{"value", nullptr}}));
  EXPECT_TRUE(f.logged("takeover: the person kept the other helper; the app runs no helper"));
  EXPECT_TRUE(f.prefs().keep_service);
  EXPECT_FALSE(fs::exists(f.home / "app.json"));
  EXPECT_EQ(f.screen()["screen"], "where");  // no server chosen
  ASSERT_TRUE(pump_until(f, [&] { return !s.keeper.get(); }));
  EXPECT_EQ(helper_state_snapshot(s).state, "service");
}

TEST(AppHelperTest, TheHelpersOpenEventsOpenSafePaths) {
  forget_last_helper_state();
  AppFixture f({.helper_beside = true});
  write_text(f.home / "fake-helper.json",
             R"({"computer":{"id":"c-1","name":"Box"},)"
             R"("reports":[{"event":"open","path":"//evil.example/"},{"event":"open","path":"/from-helper"}]})");
  write_text(f.home / "machine.json", R"({"machine":"m-file","name":"File"})");
  AppState& s = f.make_state();
  f.choose_server("http://tolvey.test");
  f.server_page_shown("http://tolvey.test", {"tolvey:open"});
  follow_store().mark_checked();
  start_app_keeper(s);
  f.track_keeper();
  ASSERT_TRUE(pump_until(f, [&] { return !f.events("main", "tolvey:open").empty(); }));
  pump_until(f, [&] { return fs::exists(f.home / "app.json"); });
  EXPECT_EQ(f.events("main", "tolvey:open"), std::vector<Json>{Json({{"path", "/from-helper"}})});
  EXPECT_TRUE(f.logged("helper: running"));
  // The running helper names this computer; machine.json is not asked.
  EXPECT_EQ(this_computer(s), (Computer{"c-1", "Box"}));
  EXPECT_EQ(f.call("main", "which_computer"), Json({{"value", {{"id", "c-1"}, {"name", "Box"}}}}));
}

}  // namespace
}  // namespace tolvey::apptest
