// The page watch over the fake window layer, with its clocks in the test's
// hand: loads that never finish, server pages that fall silent, hidden
// windows, a sleep of the computer, and report_build through the dispatch.
#include <gtest/gtest.h>

#include "shell/app_test_fixture.h"
#include "shell/log.h"
#include "shell/page_watch.h"
#include "stamp/build_stamp.h"

namespace tolvey::apptest {
namespace {

using namespace std::chrono_literals;

class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s = &f.make_state();
    s->page_watch.now = [this] { return now; };
    s->page_watch.wall = &wall;
    f.choose_server(server);
  }

  // The main window on the server's page, loaded and on screen.
  void server_page(const std::string& path = "/") {
    show_server_page(*s, path);
    f.load("main", server + path);
    f.window("main")->state_.visible = true;
  }

  void tick(std::chrono::seconds by) {
    now += by;
    wall.advance(by);
    watch_check(*s, now);
  }

  std::vector<std::string> problems(const std::string& what) const {
    std::vector<std::string> details;
    for (const auto& p : s->problems.snapshot())
      if (p["what"] == what) details.push_back(p["detail"].get<std::string>());
    return details;
  }
  std::string stamp() const { return utc_stamp(unix_seconds(wall.wall())); }
  std::string build() const { return stamp_label("0.1.2"); }

  AppFixture f;
  AppState* s = nullptr;
  FakeClock wall;
  WatchTime now{std::chrono::hours(100)};
  const std::string server = "https://tolvey.example:8443";
};

const Json kNull = {{"value", nullptr}};
constexpr const char* kLoad = "A window's page did not finish loading";
constexpr const char* kSilent = "A window's page stopped answering";

TEST_F(WatchTest, ALoadOf46SecondsIsAProblemOnceAndOneOf44IsNot) {
  ensure_main_window(*s);
  f.window("main")->state_.url = server + "/inbox?x=1#top";
  f.settle();
  tick(44s);
  EXPECT_TRUE(problems(kLoad).empty());
  f.load("main", server + "/inbox");  // finished in 44 s
  tick(100s);
  EXPECT_TRUE(problems(kLoad).empty());

  show_server_page(*s, std::string("/inbox"));  // a new load that never ends
  f.window("main")->state_.url = server + "/inbox?x=1#top";
  tick(45s);
  EXPECT_TRUE(problems(kLoad).empty());  // 45 s is not late yet
  tick(1s);
  EXPECT_EQ(problems(kLoad),
            std::vector<std::string>{"The main window started a load (the server's page) and it had not finished after "
                                     "45 seconds, at " +
                                     stamp() + ". The window shows https://tolvey.example/inbox. App build " + build() +
                                     "."});
  tick(15s);
  tick(600s);
  EXPECT_EQ(problems(kLoad).size(), 1u);
  const auto entry = s->page_watch.entry("main");
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->load_raised);
  EXPECT_TRUE(f.logged("window main: loading (the server's page) for 661 s at /inbox; not heard; visible; app build " +
                       build()));
}

TEST_F(WatchTest, AQuietServerPageIsAProblemPastFiveMinutesOnceUntilItSpeaksAgain) {
  server_page("/inbox");
  tick(300s);
  EXPECT_TRUE(problems(kSilent).empty());
  tick(1s);
  ASSERT_EQ(problems(kSilent),
            std::vector<std::string>{"The main window is on screen and its page has said nothing for 5 minutes (it "
                                     "should every minute), at " +
                                     stamp() + ". It was running page build (not reported yet) at /inbox. App build " +
                                     build() + "."});
  tick(15s);
  tick(900s);
  EXPECT_EQ(problems(kSilent).size(), 1u);

  // A report clears the flag; the next silence is raised again, with the build.
  EXPECT_EQ(f.call("main", "report_build", {{"build", "web 7"}}), kNull);
  EXPECT_FALSE(s->page_watch.entry("main")->silence_raised);
  tick(301s);
  ASSERT_EQ(problems(kSilent).size(), 2u);
  EXPECT_NE(problems(kSilent)[1].find("It was running page build web 7 at /inbox."), std::string::npos);
}

TEST_F(WatchTest, APageThatReportsEveryMinuteNeverRaisesAndItsStatusLineSaysSo) {
  server_page("/");
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(f.call("main", "report_build", {{"build", "web 7"}}), kNull);
    tick(60s);
  }
  EXPECT_TRUE(s->problems.snapshot().empty());
  EXPECT_EQ(f.logged_starting("window main: page build web 7 at /; app build " + build()), 1);  // once, when new
  EXPECT_TRUE(f.logged("window main: page build web 7 at /; heard 60 s ago; visible; app build " + build()));
  // At most one status line per 300 s: 20 minutes give four, the first 300 s
  // after the new-build line.
  EXPECT_EQ(f.logged_starting("window main: page build web 7 at /; heard"), 4);
}

TEST_F(WatchTest, AHiddenOrMinimisedWindowIsNeverSilentUntilShownAgain) {
  server_page("/");
  f.window("main")->state_.visible = false;
  tick(600s);
  f.window("main")->state_.visible = true;
  f.window("main")->state_.minimized = true;
  tick(15s);
  EXPECT_TRUE(problems(kSilent).empty());
  EXPECT_TRUE(f.logged("window main: page build not reported yet at /; heard 600 s ago; hidden; app build " + build()));
  f.window("main")->state_.minimized = false;
  tick(15s);
  tick(15s);
  EXPECT_EQ(problems(kSilent).size(), 1u);
}

TEST_F(WatchTest, TheOwnScreensAreNeverSilentAndLogTheirLoad) {
  ensure_main_window(*s);
  f.load("main", f.local_page());
  f.window("main")->state_.visible = true;
  EXPECT_TRUE(f.logged("window main: loaded the app's own screens, build " + build()));
  tick(299s);
  EXPECT_EQ(f.logged_starting("window main: the app's own screens"), 0);  // the load line pushed it away
  tick(3600s);
  EXPECT_TRUE(s->problems.snapshot().empty());
  EXPECT_TRUE(f.logged("window main: the app's own screens, build " + build() +
                       " at /index.html; heard 3899 s ago; visible; app build " + build()));
}

TEST_F(WatchTest, ASleepRestartsTheClocksAndCostsNoProblem) {
  server_page("/");
  show_meters_window(*s);  // loading, never finishes
  now += 3600s;
  watch_after_sleep(*s, now);
  EXPECT_TRUE(f.logged("windows: the computer slept: the watch starts its clocks again"));
  tick(15s);
  EXPECT_TRUE(s->problems.snapshot().empty());
  tick(31s);  // 46 s of the meters window's load after the sleep
  EXPECT_EQ(problems(kLoad).size(), 1u);
  EXPECT_TRUE(problems(kSilent).empty());
}

TEST_F(WatchTest, BuildsAndPathsAreCleanedAndCut) {
  server_page("/");
  f.load("main", server + "/a/b?x=1#frag");
  const std::string long_build = std::string(130, 'b');
  struct Case {
    std::string sent, kept;
  } cases[] = {
      {"web\n7\r\x01\x7f", "web7"},
      {"w\xc2\x85x", "wx"},  // U+0085 is a control character too
      {long_build, long_build.substr(0, 120)},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f.call("main", "report_build", {{"build", c.sent}}), kNull);
    const auto e = s->page_watch.entry("main");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->build, c.kept);
    EXPECT_EQ(e->at, "/a/b");
    EXPECT_TRUE(f.logged("window main: page build " + c.kept + " at /a/b; app build " + build())) << c.kept;
  }
  // The same build again changes when it was heard, and logs nothing.
  const int lines = static_cast<int>(f.log().size());
  now += 10s;
  EXPECT_EQ(f.call("main", "report_build", {{"build", "caf\xc3\xa9"}}), kNull);
  EXPECT_EQ(s->page_watch.entry("main")->heard, now);
  EXPECT_EQ(static_cast<int>(f.log().size()), lines);

  // Only the server's page may report, with a text.
  EXPECT_TRUE(f.call("main", "report_build", {{"build", 7}}).contains("error"));
  f.load("main", f.local_page());
  EXPECT_TRUE(f.call("main", "report_build", {{"build", "x"}}).contains("error"));
}

TEST_F(WatchTest, ClosedAndGoneWindowsLeaveTheWatch) {
  server_page("/");
  show_meters_window(*s);
  ASSERT_TRUE(s->page_watch.entry("meters"));
  f.app->person_closes("meters");
  f.settle();
  EXPECT_FALSE(s->page_watch.entry("meters"));

  watch_begin(*s, "ghost", kWatchWindowMade);
  tick(60s);
  EXPECT_FALSE(s->page_watch.entry("ghost"));
  EXPECT_TRUE(problems(kLoad).empty());
}

TEST_F(WatchTest, EveryMoveOfTheMainWindowRestartsItsWatch) {
  ensure_main_window(*s);
  EXPECT_EQ(s->page_watch.entry("main")->loading->what, "the window was made");
  f.load("main", f.local_page());
  EXPECT_FALSE(s->page_watch.entry("main")->loading);
  show_server_page(*s, std::nullopt);
  EXPECT_EQ(s->page_watch.entry("main")->loading->what, "the server's page");
  f.load("main", server + "/");
  show_own_screens(*s);
  EXPECT_EQ(s->page_watch.entry("main")->loading->what, "the app's own screens");
  f.load("main", f.local_page());
  const auto before = s->page_watch.entry("main");
  show_own_screens(*s);  // already there: not restarted
  EXPECT_EQ(s->page_watch.entry("main")->heard, before->heard);
  EXPECT_FALSE(s->page_watch.entry("main")->loading);
}

}  // namespace
}  // namespace tolvey::apptest
