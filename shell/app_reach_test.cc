// Reaching, showing and changing the server, opening its paths, and invite
// links, against real test HTTP servers.
#include <thread>

#include "shell/app_test_fixture.h"
#include "shell/links.h"
#include "shell/reach.h"
#include "shell/windows.h"

namespace tolvey::apptest {
namespace {

TEST(AppReachTest, ReachOutcomes) {
  struct Case {
    const char* name;
    std::optional<Route> route;  // none: nothing listens
    std::optional<std::string> path;
    std::string screen;  // "server" or the unreachable words, {} the address
    std::string log;     // {} the address
  } cases[] = {
      {"file", Route{.body = server_file_body("Home")}, std::nullopt, "server", "start: reached {}: showing its page"},
      {"file at a path", Route{.body = server_file_body("Home")}, "/a/b?c=d", "server",
       "start: reached {}: showing its page at /a/b?c=d"},
      {"nothing", std::nullopt, std::nullopt, "Can't reach your Tolvey at {}. Agents already working carry on.",
       "server: {}: Nothing { detail: \""},
      {"not a tolvey", Route{.status = 404, .body = "no"}, "/p", "{} answered, but it is not a Tolvey.",
       "server: {}: NotTolvey"},
      {"too old", Route{.body = R"({"tolvey":2})"}, std::nullopt,
       "The Tolvey at {} is newer than this app. Get the app again from it.", "server: {}: TooOld"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server;
    if (c.route) server.route("/tolvey-app.json", *c.route);
    const std::string a = c.route ? server.address() : "http://127.0.0.1:" + std::to_string(closed_port());
    auto fill = [&](std::string t) {
      if (auto at = t.find("{}"); at != std::string::npos) t.replace(at, 2, a);
      return t;
    };
    AppFixture f;
    AppState& s = f.make_state();
    f.choose_server(a);
    ensure_main_window(s);
    reach_server(s.shared_from_this(), a, c.path);
    EXPECT_EQ(f.screen()["screen"], "loading");  // the reach runs as a task
    f.settle();

    const auto log = f.log();
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log.back().starts_with(fill(c.log))) << log.back();
    EXPECT_TRUE(follow_store().globals().checked);
    if (c.screen == "server") {
      EXPECT_EQ(log.back(), fill(c.log));
      EXPECT_EQ(f.screen(), Json({{"screen", "server"}}));
      EXPECT_EQ(f.calls("main", "navigate "), std::vector<std::string>{a + c.path.value_or("/")});
      ASSERT_TRUE(s.server_file.get());
      EXPECT_EQ(s.server_file.get()->name, "Home");
    } else {
      EXPECT_EQ(f.screen(), Json({{"screen", "unreachable"}, {"origin", a}, {"words", fill(c.screen)}}));
      EXPECT_TRUE(f.calls("main", "navigate ").empty());
      EXPECT_FALSE(s.server_file.get());
    }
  }
}

TEST(AppReachTest, GoToServer) {
  Tolvey server("Home");
  const std::string a = server.address();
  AppFixture f;
  AppState& s = f.make_state();

  go_to_server(s);  // no server chosen
  EXPECT_EQ(f.screen(), Json({{"screen", "where"}, {"address", nullptr}, {"error", nullptr}, {"changing", false}}));

  f.choose_server(a);
  go_to_server(s);  // no file yet: a reach
  f.settle();
  EXPECT_EQ(server.server.requests().size(), 1u);
  EXPECT_EQ(f.screen()["screen"], "server");
  EXPECT_EQ(f.calls("main", "navigate ").size(), 1u);

  // A file is stored: no probe; the page already shown stays.
  f.app->load("main", a + "/somewhere");
  s.set_screen(screens::Unreachable{a, "x"});
  go_to_server(s);
  f.settle();
  EXPECT_EQ(server.server.requests().size(), 1u);
  EXPECT_EQ(f.screen()["screen"], "server");
  EXPECT_EQ(f.calls("main", "navigate ").size(), 1u);

  // From the own screens it navigates back to the server.
  f.app->load("main", f.local_page());
  go_to_server(s);
  EXPECT_EQ(f.calls("main", "navigate ").back(), a + "/");

  // A later failed probe does not clear the stored file.
  server.server.route("/tolvey-app.json", {.status = 500});
  reach_server(s.shared_from_this(), a, std::nullopt);
  f.settle();
  EXPECT_EQ(f.screen()["screen"], "unreachable");
  go_to_server(s);
  EXPECT_EQ(f.screen()["screen"], "server");
  EXPECT_EQ(server.server.requests().size(), 2u);
}

TEST(AppReachTest, ChangeServerFirstChoiceReachesWithoutRestart) {
  Tolvey server("Home");
  const std::string a = server.address();
  AppFixture f;
  AppState& s = f.make_state();
  change_server_restart(s, a, "/p");
  EXPECT_EQ(f.prefs().server, a);
  EXPECT_EQ(s.server_address(), a);
  EXPECT_TRUE(s.server_page_allowed.load());
  EXPECT_TRUE(f.logged("bridge: allowed for " + a));
  f.settle();
  EXPECT_FALSE(f.app->restarted);
  EXPECT_EQ(f.screen()["screen"], "server");
  EXPECT_EQ(f.calls("main", "navigate "), std::vector<std::string>{a + "/p"});
}

TEST(AppReachTest, ChangeServerSameServerProbesAgainWithoutRestart) {
  Tolvey server("Home");
  const std::string a = server.address();
  AppFixture f;
  AppState& s = f.make_state();
  f.choose_server(a);
  change_server_restart(s, a, std::nullopt);
  f.settle();
  change_server_restart(s, a, std::nullopt);
  f.settle();
  EXPECT_FALSE(f.app->restarted);
  EXPECT_EQ(server.server.requests().size(), 2u);
  EXPECT_EQ(f.prefs().server, a);
  EXPECT_EQ(f.screen()["screen"], "server");
  EXPECT_EQ(f.logged_starting("server changed"), 0);
}

TEST(AppReachTest, ChangeServerToAnotherSavesStopsTheHelperAndRestarts) {
  Tolvey home_server("Home"), other("Other");
  const std::string a = home_server.address(), b = other.address();
  AppFixture f({.helper_beside = true});
  f.app->run(nullptr, [&f](platform::App&, platform::RunEvent& e) { run_event(f.state.get(), e); });
  AppState& s = f.make_state();
  f.choose_server(a);
  follow_store().mark_checked();  // the helper need not wait for a check
  start_app_keeper(s);
  f.track_keeper();
  for (int i = 0; i < 2000 && helper_state_snapshot(s).state != "running"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(helper_state_snapshot(s).state, "running");
  const auto pid = s.keeper.get()->helper_pid();
  ASSERT_TRUE(pid);
  ensure_main_window(s);

  change_server_restart(s, b, "/lost");
  EXPECT_TRUE(f.app->restarted);
  EXPECT_EQ(f.prefs().server, b);
  EXPECT_TRUE(f.logged("server changed to " + b + ": restarting"));
  EXPECT_FALSE(s.keeper.get());
  EXPECT_EQ(::kill(static_cast<pid_t>(*pid), 0), -1);
  EXPECT_TRUE(s.download_cancel.load());  // dictation stopped
  // The restart took the exit road: frames saved, windows gone.
  EXPECT_TRUE(f.prefs().main_frame);
  EXPECT_EQ(f.window("main"), nullptr);
  // This run keeps its server; the next takes the new one from prefs.json.
  EXPECT_EQ(s.server_address(), a);
  EXPECT_EQ(other.server.requests().size(), 0u);
}

TEST(AppReachTest, OpenServerPath) {
  Tolvey server("Home");
  const std::string a = server.address();

  {
    SCOPED_TRACE("no server: the main window only comes forward");
    AppFixture f;
    AppState& s = f.make_state();
    open_server_path(s, "/x");
    ASSERT_NE(f.window("main"), nullptr);
    EXPECT_EQ(f.window("main")->calls,
              (std::vector<std::string>{"decorations false", "shadow true", "show", "unminimize", "show", "focus"}));
    EXPECT_FALSE(s.pending_open.get());
    EXPECT_EQ(f.app->fake_tasks().run_all(), 0u);
  }
  {
    SCOPED_TRACE("page with its own bar: one tolvey:open");
    AppFixture f;
    AppState& s = f.make_state();
    f.choose_server(a);
    f.server_page_shown(a, {"tolvey:open"});
    const auto before = f.window("main")->calls.size();
    open_server_path(s, "/x?y=1");
    EXPECT_EQ(f.events("main", "tolvey:open"), std::vector<Json>{Json({{"path", "/x?y=1"}})});
    EXPECT_FALSE(s.pending_open.get());
    EXPECT_TRUE(f.calls("main", "navigate ").empty());
    EXPECT_EQ(f.app->fake_tasks().run_all(), 0u);
    EXPECT_EQ(std::vector<std::string>(f.window("main")->calls.begin() + before, f.window("main")->calls.end()),
              (std::vector<std::string>{"unminimize", "show", "focus"}));
  }
  {
    SCOPED_TRACE("page without its bar: loaded at the path, the path kept for bar_ready");
    AppFixture f;
    AppState& s = f.make_state();
    f.choose_server(a);
    f.server_page_shown(a, {"tolvey:open"});
    s.own_bar_windows.set({});
    open_server_path(s, "/x");
    EXPECT_EQ(s.pending_open.get(), "/x");
    EXPECT_EQ(f.calls("main", "navigate "), std::vector<std::string>{a + "/x"});
    EXPECT_EQ(f.app->fake_tasks().run_all(), 0u);
    f.load("main", a + "/x", {"tolvey:open"});
    EXPECT_EQ(f.call("main", "bar_ready"), Json({{"value", nullptr}}));
    EXPECT_EQ(f.events("main", "tolvey:open"), std::vector<Json>{Json({{"path", "/x"}})});
    EXPECT_FALSE(s.pending_open.get());
  }
  {
    SCOPED_TRACE("own screens shown: the server is reached at the path");
    AppFixture f;
    AppState& s = f.make_state();
    f.choose_server(a);
    ensure_main_window(s);
    open_server_path(s, "/first");
    open_server_path(s, "/x");  // the last path waits
    EXPECT_EQ(s.pending_open.get(), "/x");
    f.settle();
    EXPECT_EQ(f.screen()["screen"], "server");
    const auto nav = f.calls("main", "navigate ");
    ASSERT_FALSE(nav.empty());
    EXPECT_EQ(nav.back(), a + "/x");
  }
}

// --- invite links ---

TEST(AppLinkTest, LinksToTheChosenServerOpenTheirPath) {
  Tolvey server("Home");
  const std::string a = server.address();
  const auto port = std::to_string(server.server.port());
  struct Case {
    std::string link;
    std::optional<std::string> opened;  // none: nothing happens
  } cases[] = {
      {"tolvey://open", "/"},
      {"tolvey:", "/"},
      {"tolvey://open?path=/a/b", "/a/b"},
      {"tolvey://open?server=" + a + "/deep/page&path=/x", "/x"},
      {"tolvey://open?server=" + a + "/&path=/x", "/x"},
      {"tolvey://open?server=127.0.0.1:" + port + "&path=%2Fenc%3Fq%3D1", "/enc?q=1"},
      {"tolvey://open?path=/first&path=/second", "/second"},
      {"tolvey://open?path=/good&path=//bad", "/"},  // the last counts, even refused
      {"tolvey://open?path=//evil.example/x", "/"},
      {"tolvey://open?path=/a://b", "/"},
      {"tolvey://open?path=/a%5Cb", "/"},
      {"tolvey://open?path=/a%01b", "/"},
      {"tolvey://open?path=/a%C2%85b", "/"},
      {"tolvey://open?path=/" + std::string(2046, 'a'), "/" + std::string(2046, 'a')},
      {"tolvey://open?path=/" + std::string(2047, 'a'), "/"},
      {"tolvey://open?path=a", "/"},
      {"tolvey://open?server=ftp://elsewhere&path=/x", "/x"},  // a server text that does not normalise
      {"tolvey://open?Path=/x", "/"},                          // keys are compared exactly
      {"https://open?path=/x", std::nullopt},
      {"not a link", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link.substr(0, 120));
    AppFixture f;
    AppState& s = f.make_state();
    f.choose_server(a);
    f.server_page_shown(a, {"tolvey:open"});
    open_deep_link(s, c.link);
    f.settle();
    if (c.opened) {
      EXPECT_EQ(f.events("main", "tolvey:open"), std::vector<Json>{Json({{"path", *c.opened}})});
    } else {
      EXPECT_TRUE(f.events("main", "tolvey:open").empty());
    }
    EXPECT_EQ(f.screen()["screen"], "server");
    EXPECT_TRUE(server.server.requests().empty());
  }
}

TEST(AppLinkTest, WithoutServerALinkNamingNoServerShowsWhere) {
  AppFixture f;
  AppState& s = f.make_state();
  for (const char* link : {"tolvey://open", "tolvey://open?path=/x", "tolvey://open?server=ftp://x"}) {
    s.set_screen(screens::Loading{});
    open_deep_link(s, link);
    f.settle();
    EXPECT_EQ(f.screen(), Json({{"screen", "where"}, {"address", nullptr}, {"error", nullptr}, {"changing", false}}))
        << link;
  }
}

TEST(AppLinkTest, AnotherServerIsConfirmedFirst) {
  Tolvey home_server("Home"), other("Other");
  const std::string a = home_server.address(), b = other.address();
  AppFixture f;
  AppState& s = f.make_state();
  f.app->run(nullptr, [&f](platform::App&, platform::RunEvent& e) { run_event(f.state.get(), e); });
  f.choose_server(a);
  f.server_page_shown(a);
  f.window("main")->hide();
  open_deep_link(s, "tolvey://open?server=" + b + "&path=/p");
  f.settle();
  EXPECT_EQ(f.screen(), Json({{"screen", "confirm"}, {"origin", b}, {"name", "Other"}, {"path", "/p"}}));
  EXPECT_TRUE(f.window("main")->state().visible);  // brought forward
  EXPECT_EQ(s.server_address(), a);                // a link alone changes nothing
  EXPECT_EQ(f.prefs().server, std::nullopt);

  // Declined: back to the chosen server (a reach: no file of this run yet).
  f.app->load("main", f.local_page());
  EXPECT_EQ(f.call("main", "confirm_link", {{"yes", false}}), Json({{"value", nullptr}}));
  EXPECT_EQ(f.screen()["screen"], "server");
  EXPECT_EQ(f.calls("main", "navigate ").back(), a + "/");
  EXPECT_FALSE(f.app->restarted);

  // Outside the confirm screen it does nothing.
  EXPECT_EQ(f.call("main", "confirm_link", {{"yes", true}}), Json({{"value", nullptr}}));
  EXPECT_FALSE(f.app->restarted);

  // Accepted: saved, then the restart.
  open_deep_link(s, "tolvey://open?server=" + b + "&path=/p");
  f.settle();
  f.app->load("main", f.local_page());
  EXPECT_EQ(f.call("main", "confirm_link", {{"yes", true}}), Json({{"value", nullptr}}));
  EXPECT_TRUE(f.app->restarted);
  EXPECT_EQ(f.prefs().server, b);
}

TEST(AppLinkTest, WithoutServerAcceptingReachesTheLinksPathWithoutRestart) {
  Tolvey other("Other");
  const std::string b = other.address();
  AppFixture f;
  AppState& s = f.make_state();
  ensure_main_window(s);
  open_deep_link(s, "tolvey://open?server=" + b + "/&path=/p");
  f.settle();
  EXPECT_EQ(f.screen(), Json({{"screen", "confirm"}, {"origin", b}, {"name", "Other"}, {"path", "/p"}}));
  f.app->load("main", f.local_page());
  EXPECT_EQ(f.call("main", "confirm_link", {{"yes", true}}), Json({{"value", nullptr}}));
  EXPECT_FALSE(f.app->restarted);
  EXPECT_EQ(s.server_address(), b);
  EXPECT_EQ(f.prefs().server, b);
  EXPECT_EQ(f.screen()["screen"], "server");
  EXPECT_EQ(f.calls("main", "navigate ").back(), b + "/p");
}

TEST(AppLinkTest, ALinkWhoseServerDoesNotAnswerShowsWhereWithTheError) {
  AppFixture f;
  AppState& s = f.make_state();
  TestServer not_tolvey;
  not_tolvey.route("/tolvey-app.json", {.status = 404});
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(closed_port());
  open_deep_link(s, "tolvey://open?server=" + nowhere + "&path=/p");
  f.settle();
  EXPECT_EQ(f.screen(), Json({{"screen", "where"},
                              {"address", nowhere},
                              {"error", "Nothing answered at " + nowhere + "."},
                              {"changing", true}}));
  ASSERT_NE(f.window("main"), nullptr);
  EXPECT_TRUE(f.window("main")->state().visible);
  open_deep_link(s, "tolvey://open?server=" + not_tolvey.address());
  f.settle();
  EXPECT_EQ(f.screen()["error"], not_tolvey.address() + " answered, but it is not a Tolvey.");
  EXPECT_TRUE(f.log().empty());  // nothing is logged
}

}  // namespace
}  // namespace tolvey::apptest
