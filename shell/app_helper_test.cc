// The app's helper as a real child (the fake helper beside the program): what
// its reports do to the app, and keeping another helper.
#include <pthread.h>

#include <system_error>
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

// While it lives, no new thread of this process can start: the stack every
// new thread asks for by default is larger than any address space. Some
// sanitizer runtimes choose the stack themselves; then it is not active.
class NoNewThreads {
 public:
  NoNewThreads() {
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    set_ = pthread_getattr_default_np(&old_) == 0 && pthread_attr_setstacksize(&huge, std::size_t{1} << 62) == 0 &&
           pthread_setattr_default_np(&huge) == 0;
    pthread_attr_destroy(&huge);
    if (!set_) return;
    try {
      std::thread([] {}).join();
    } catch (const std::system_error&) {
      active_ = true;
    }
  }
  ~NoNewThreads() {
    if (set_) pthread_setattr_default_np(&old_);
    pthread_attr_destroy(&old_);
  }
  NoNewThreads(const NoNewThreads&) = delete;
  NoNewThreads& operator=(const NoNewThreads&) = delete;
  bool active() const { return active_; }

 private:
  pthread_attr_t old_{};
  bool set_ = false, active_ = false;
};

// The app with its helper running and reporting another helper ("busy"),
// once the main window has been sent to the local screens.
AppState& with_busy_helper(AppFixture& f) {
  write_text(f.home / "fake-helper.json", R"({"busyPid":4242})");
  AppState& s = f.make_state();
  ensure_main_window(s);
  f.app->load("main", "http://tolvey.test/");
  start_app_keeper(s);
  f.track_keeper();
  EXPECT_TRUE(pump_until(f, [&] { return !f.calls("main", "navigate ").empty(); }));
  return s;
}

TEST(AppHelperTest, ABusyHelperShowsTakeoverAndKeepingItStopsOurs) {
  forget_last_helper_state();
  AppFixture f({.helper_beside = true});
  AppState& s = with_busy_helper(f);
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

// Keeping the other helper stops ours on a thread of its own. When no thread
// can be made, the choice still holds and the command still answers; our
// helper then runs on until quit.
TEST(AppHelperTest, KeepingTheOtherHelperWhenNoThreadCanBeMade) {
  forget_last_helper_state();
  AppFixture f({.helper_beside = true});
  AppState& s = with_busy_helper(f);
  ASSERT_EQ(f.screen()["screen"], "takeover");
  f.load("main", f.local_page());
  Json reply;
  {
    NoNewThreads none;
    if (!none.active()) GTEST_SKIP() << "this runtime starts threads with a stack of its own choice";
    reply = f.call("main", "takeover_keep");
  }
  EXPECT_EQ(reply, Json({{"value", nullptr}}));
  EXPECT_TRUE(f.prefs().keep_service);
  EXPECT_EQ(f.screen()["screen"], "where");
  EXPECT_EQ(f.logged_starting("takeover: could not stop the app's helper: "), 1);
  EXPECT_TRUE(s.keeper.get());
}

// A helper's own words reach the log inside our lines, escaped: its detail
// cannot begin a line that looks like one of ours.
TEST(AppHelperTest, AHelpersDetailCannotForgeALogLine) {
  forget_last_helper_state();
  AppFixture f({.helper_beside = true});
  write_text(f.home / "fake-helper.json", R"({"detail":"fine\n2026-01-01T00:00:00Z start: forged"})");
  AppState& s = f.make_state();
  start_app_keeper(s);
  f.track_keeper();
  ASSERT_TRUE(pump_until(f, [&] { return f.logged_starting("helper: running") > 0; }));
  EXPECT_TRUE(f.logged("helper: running (fine\\n2026-01-01T00:00:00Z start: forged)"));
  EXPECT_EQ(f.logged_starting("start: forged"), 0);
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
