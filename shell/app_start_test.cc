// The start decision and set-up, over the fake window layer with real files
// and a real HTTP server.
#include <signal.h>

#include <cstdlib>
#include <thread>

#include "common/test_env.h"
#include "shell/app_test_fixture.h"
#include "stamp/build_stamp.h"
#include "shell/links.h"
#include "shell/quit.h"
#include "shell/windows.h"

namespace tolvey::apptest {
namespace {

enum class From { prefs, config, none };
enum class Link { other, chosen, none };

const char* name(From f) { return f == From::prefs ? "prefs" : f == From::config ? "config" : "none"; }
const char* name(Link l) { return l == Link::other ? "other" : l == Link::chosen ? "chosen" : "none"; }

TEST(AppStartTest, DecisionTable) {
  Tolvey home_server("Home"), other_server("Other");
  const std::string a = home_server.address(), b = other_server.address();

  for (From from : {From::prefs, From::config, From::none})
    for (Link link : {Link::other, Link::chosen, Link::none})
      for (bool keep : {false, true})
        for (bool meters : {false, true}) {
          SCOPED_TRACE(std::string("server from ") + name(from) + ", link " + name(link) +
                       ", keepService " + (keep ? "on" : "off") + ", meters " + (meters ? "open" : "closed"));
          AppFixture f;
          AppState& s = f.make_state();
          f.set_prefs([&](Prefs& p) {
            if (from == From::prefs) p.server = a;
            p.keep_service = keep;
            p.meters.open = meters;
          });
          // config.json names the server as a person would type it.
          if (from == From::config) write_text(f.home / "config.json", R"({"webUrl":" )" + a + R"(/some/page "})");
          std::optional<std::string> pending;
          if (link == Link::other) pending = "tolvey://open?server=" + b + "&path=/x";
          // The chosen server with a trailing "/" still names it.
          if (link == Link::chosen) pending = "tolvey:?server=" + a + "/&path=/x";

          start_app(s, pending);
          f.settle();

          const bool server = from != From::none;
          std::vector<std::string> want;
          want.push_back(from == From::prefs    ? "start: server " + a + " (the app's setting)"
                         : from == From::config ? "start: server " + a + " (from the helper's folder)"
                                                : "start: no server chosen yet: asking where Tolvey is");
          if (server) want.push_back("bridge: allowed for " + a);
          want.push_back("start: main window made");
          if (keep) {
            want.push_back("start: the background service runs the helper (kept on dialog C); the app starts none");
          } else {
            want.push_back("start: starting the app's helper");
            want.push_back("problem: keeper: The app's helper could not be found in the app: the helper is missing "
                           "from the app (" + (f.program_dir / "tolvey").string() + ")");
          }
          if (server && link == Link::none) want.push_back("start: reached " + a + ": showing its page");
          if (server && link == Link::chosen) want.push_back("start: reached " + a + ": showing its page at /x");
          EXPECT_EQ(f.log(), want);

          Json screen;
          if (link == Link::other) {
            screen = {{"screen", "confirm"}, {"origin", b}, {"name", "Other"}, {"path", "/x"}};
          } else if (!server && link == Link::chosen) {
            screen = {{"screen", "confirm"}, {"origin", a}, {"name", "Home"}, {"path", "/x"}};
          } else if (!server) {
            screen = {{"screen", "where"}, {"address", nullptr}, {"error", nullptr}, {"changing", false}};
          } else {
            screen = {{"screen", "server"}};
          }
          EXPECT_EQ(f.screen(), screen);

          ASSERT_NE(f.window("main"), nullptr);
          EXPECT_TRUE(f.window("main")->state().visible);
          EXPECT_EQ(f.window("main")->options.url, f.local_page());
          std::vector<std::string> navigated;
          if (server && link == Link::none) navigated.push_back(a + "/");
          if (server && link == Link::chosen) navigated.push_back(a + "/x");
          EXPECT_EQ(f.calls("main", "navigate "), navigated);
          EXPECT_EQ(s.pending_open.get(), server && link == Link::chosen ? std::optional<std::string>("/x")
                                                                        : std::nullopt);

          EXPECT_EQ(s.server_address(), server ? std::optional(a) : std::nullopt);
          EXPECT_EQ(s.server_page_allowed.load(), server);
          // Only a finished reach of the chosen server ends the first check.
          EXPECT_EQ(follow_store().globals().checked, server && link != Link::other);

          const Prefs after = f.prefs();
          EXPECT_EQ(after.server, server ? std::optional(a) : std::nullopt);
          EXPECT_EQ(after.keep_service, keep);
          EXPECT_EQ(after.meters.open, meters);

          FakeWindow* m = f.window("meters");
          EXPECT_EQ(m != nullptr, meters && server);
          if (m) {
            EXPECT_EQ(m->options.url, a + "/meters");
          }

          EXPECT_TRUE(fs::exists(f.home / "app-installed.json"));
        }
}

TEST(AppStartTest, AppInstalledJsonIsWrittenIntoAMissingHomeFolder) {
  AppFixture f;
  AppState& s = f.make_state();
  ASSERT_FALSE(fs::exists(f.home));
  start_app(s, std::nullopt);
  EXPECT_EQ(read_file(f.home / "app-installed.json"),
            R"({"app":"Tolvey","program":")" + f.program().string() + R"(","scheme":"tolvey","version":"0.1.2"})" "\n");
}

TEST(AppStartTest, HiddenStartLeavesTheMainWindowHiddenUntilFocused) {
  Tolvey server("Home");
  AppFixture f({.hidden = true});
  AppState& s = f.make_state();
  f.set_prefs([&](Prefs& p) { p.server = server.address(); });
  start_app(s, std::nullopt);
  f.settle();
  EXPECT_TRUE(f.logged("start: main window made (hidden: started at log-in)"));
  EXPECT_FALSE(f.window("main")->state().visible);
  EXPECT_EQ(f.screen(), Json({{"screen", "server"}}));
  EXPECT_FALSE(f.window("main")->state().visible);  // reaching the server does not show it
  focus_main_window(s);
  EXPECT_TRUE(f.window("main")->state().visible);
  EXPECT_TRUE(f.window("main")->state().focused);
}

TEST(AppStartTest, AMainWindowThatCannotBeMadeDoesNotStopTheStart) {
  AppFixture f;
  AppState& s = f.make_state();
  f.app->fail_windows = "no display";
  start_app(s, std::nullopt);
  EXPECT_EQ(f.log(), (std::vector<std::string>{
                         "start: no server chosen yet: asking where Tolvey is",
                         "windows: main: no display",
                         "start: main window made",
                         "start: starting the app's helper",
                         "problem: keeper: The app's helper could not be found in the app: the helper is missing "
                         "from the app (" + (f.program_dir / "tolvey").string() + ")",
                     }));
  EXPECT_EQ(f.screen()["screen"], "where");
}

TEST(AppStartTest, ALinkNamingNoServerWithNoServerChosenShowsWhere) {
  AppFixture f;
  AppState& s = f.make_state();
  start_app(s, "tolvey://open?path=/x");
  f.settle();
  EXPECT_EQ(f.screen(), Json({{"screen", "where"}, {"address", nullptr}, {"error", nullptr}, {"changing", false}}));
}

TEST(AppStartTest, MetersReopenEvenWhenTheServerIsUnreachable) {
  AppFixture f;
  AppState& s = f.make_state();
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(closed_port());
  f.set_prefs([&](Prefs& p) {
    p.server = nowhere;
    p.meters.open = true;
  });
  start_app(s, std::nullopt);
  f.settle();
  EXPECT_EQ(f.screen()["screen"], "unreachable");
  ASSERT_NE(f.window("meters"), nullptr);
  EXPECT_EQ(f.window("meters")->options.url, nowhere + "/meters");
}

// The keeper really runs: the fake helper lies beside the program.
TEST(AppStartTest, TheAppsHelperRunsAndStopsAtQuit) {
  AppFixture f({.helper_beside = true});
  AppState& s = f.make_state();
  start_app(s, std::nullopt);
  f.track_keeper();
  ASSERT_TRUE(s.keeper.get());
  // No server: start_keeper ends the first check itself, so the helper starts.
  EXPECT_TRUE(follow_store().globals().checked);
  for (int i = 0; i < 2000 && helper_state_snapshot(s).state != "running"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(helper_state_snapshot(s).state, "running");
  // The keeper's "running" report writes app.json.
  for (int i = 0; i < 500 && !fs::exists(f.home / "app.json"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_file(f.home / "app.json"),
            R"({"app":"Tolvey","program":")" + f.program().string() + R"(","version":"0.1.2"})" "\n");
  const auto pid = s.keeper.get()->helper_pid();
  ASSERT_TRUE(pid);

  quit_app_now(s);
  EXPECT_FALSE(s.keeper.get());
  EXPECT_EQ(::kill(static_cast<pid_t>(*pid), 0), -1);  // the helper is gone
  EXPECT_EQ(helper_state_snapshot(s).state, "stopped");
  EXPECT_TRUE(f.app->loop_quit);
}

// --- set-up ---

TEST(AppSetupTest, FolderChoice) {
  const fs::path home = "/h/.tolvey";
  platform::AppPaths both, data_only, neither;
  both.data_dir = data_only.data_dir = "/xdg/data/com.tolvey.desktop";
  both.log_dir = "/xdg/data/com.tolvey.desktop/logs";
  struct Case {
    std::optional<std::string> app_data;
    platform::AppPaths paths;
    fs::path data, log;
  } cases[] = {
      {"/d", both, "/d", "/d/tolvey-app.log"},
      {"rel/d", neither, "rel/d", "rel/d/tolvey-app.log"},  // used unchanged
      {"", both, "/xdg/data/com.tolvey.desktop", "/xdg/data/com.tolvey.desktop/logs/tolvey-app.log"},
      {std::nullopt, both, "/xdg/data/com.tolvey.desktop", "/xdg/data/com.tolvey.desktop/logs/tolvey-app.log"},
      {std::nullopt, data_only, "/xdg/data/com.tolvey.desktop", "/xdg/data/com.tolvey.desktop/tolvey-app.log"},
      {std::nullopt, neither, "/h/.tolvey/app", "/h/.tolvey/app/tolvey-app.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.app_data.value_or("(unset)"));
    const AppFolders got = choose_folders(c.app_data, c.paths, home);
    EXPECT_EQ(got.data_dir, c.data);
    EXPECT_EQ(got.log_path, c.log);
  }
}

TEST(AppSetupTest, FirstRunWithAppDataFolder) {
  AppFixture f;
  EnvVar env("TOLVEY_APP_DATA", f.data.string());
  f.run_setup();
  ASSERT_TRUE(f.state);
  EXPECT_EQ(f.state->prefs_path, f.data / "prefs.json");
  EXPECT_EQ(f.state->log_path, f.data / "tolvey-app.log");
  const auto log = f.log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], "Tolvey " + stamp_label("0.1.2") + " starting on " + f.home.string());
  EXPECT_FALSE(fs::exists(f.xdg_data));
  EXPECT_FALSE(fs::exists(f.xdg_logs));
  EXPECT_EQ(f.app->fake_autostart().enable_calls, 1);
  EXPECT_TRUE(f.prefs().autostart_set);
  EXPECT_NE(f.app->fake_tray("main"), nullptr);
  EXPECT_EQ(f.screen()["screen"], "where");
}

TEST(AppSetupTest, StartAtLogInIsEnabledOnceEvenWhenItFails) {
  AppFixture f;
  EnvVar env("TOLVEY_APP_DATA", f.data.string());
  f.app->fake_autostart().fail_with = "no autostart folder";
  f.run_setup();
  EXPECT_EQ(f.app->fake_autostart().enable_calls, 1);
  EXPECT_TRUE(f.prefs().autostart_set);

  // The next run finds autostartSet and leaves the entry alone.
  AppFixture again;
  EnvVar env2("TOLVEY_APP_DATA", f.data.string());
  again.run_setup();
  EXPECT_EQ(again.app->fake_autostart().enable_calls, 0);
}

TEST(AppSetupTest, EmptyAppDataCountsAsUnset) {
  AppFixture f;
  EnvVar env("TOLVEY_APP_DATA", std::string());
  f.run_setup();
  EXPECT_EQ(f.state->prefs_path, f.xdg_data / "prefs.json");
  EXPECT_EQ(f.state->log_path, f.xdg_logs / "tolvey-app.log");
  const auto log = f.log(f.xdg_logs / "tolvey-app.log");
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(log[0].starts_with("Tolvey 0.1.2 ")) << log[0];
  EXPECT_TRUE(f.prefs().autostart_set);
}

TEST(AppSetupTest, TheStartLinkIsThePendingLink) {
  Tolvey other("Other");
  AppFixture f({.args = {"tolvey://open?server=" + other.address() + "&path=/p"}});
  EnvVar env("TOLVEY_APP_DATA", f.data.string());
  f.run_setup();
  f.settle();
  EXPECT_EQ(f.screen(), Json({{"screen", "confirm"}, {"origin", other.address()}, {"name", "Other"}, {"path", "/p"}}));
}

TEST(AppSetupTest, DeepLinkEventHandlesOnlyTheFirstLink) {
  Tolvey one("One"), two("Two");
  AppFixture f;
  EnvVar env("TOLVEY_APP_DATA", f.data.string());
  f.run_setup();
  Json payload = Json::array({"tolvey://x?server=" + one.address(), "tolvey://x?server=" + two.address()});
  on_deep_link_event(*f.state, payload.dump());
  f.settle();
  EXPECT_EQ(f.screen()["name"], "One");
  // Not an array of links: ignored.
  on_deep_link_event(*f.state, R"({"url":"tolvey://x"})");
  on_deep_link_event(*f.state, "[");
  f.settle();
  EXPECT_EQ(f.screen()["name"], "One");
}

TEST(AppSetupTest, SecondLaunchRoutesItsOneLinkAndBringsMainForward) {
  Tolvey other("Other");
  AppFixture f;
  EnvVar env("TOLVEY_APP_DATA", f.data.string());
  f.run_setup();
  f.window("main")->hide();
  on_second_instance(*f.app, f.registry, {{"prog", "tolvey://x?server=" + other.address()}, "/"});
  f.settle();
  EXPECT_EQ(f.screen()["screen"], "confirm");
  EXPECT_TRUE(f.window("main")->state().visible);

  // Two arguments: no link, only the window comes forward.
  f.state->set_screen(screens::Loading{});
  f.window("main")->hide();
  on_second_instance(*f.app, f.registry, {{"prog", "tolvey://x?server=" + other.address(), "more"}, "/"});
  f.settle();
  EXPECT_EQ(f.screen()["screen"], "loading");
  EXPECT_TRUE(f.window("main")->state().visible);
}

// --- app state ---

TEST(AppStateTest, HelperStateWithoutKeeper) {
  AppFixture f;
  AppState& s = f.make_state();
  EXPECT_EQ(helper_state_snapshot(s).state, "stopped");  // no prefs.json
  f.set_prefs([](Prefs& p) { p.keep_service = true; });
  const HelperState kept = helper_state_snapshot(s);
  EXPECT_EQ(kept.state, "service");
  EXPECT_EQ(kept.working, 0u);
  EXPECT_FALSE(kept.version || kept.build || kept.computer || kept.busy_pid || kept.detail);
  write_text(s.prefs_path, "{broken");
  EXPECT_EQ(helper_state_snapshot(s).state, "stopped");
}

TEST(AppStateTest, ThisComputerFromMachineJsonWithoutKeeper) {
  AppFixture f;
  AppState& s = f.make_state();
  EXPECT_EQ(this_computer(s), std::nullopt);
  write_text(f.home / "machine.json", R"({"machine":"m-1","name":""})");
  EXPECT_EQ(this_computer(s), (Computer{"m-1", ""}));
}

TEST(AppStateTest, InitialValues) {
  AppFixture f;
  AppState& s = f.make_state();
  EXPECT_EQ(f.screen(), Json({{"screen", "loading"}}));
  EXPECT_FALSE(s.server_address());
  EXPECT_FALSE(s.server_file.get());
  EXPECT_FALSE(s.keeper.get());
  EXPECT_FALSE(s.pending_open.get());
  EXPECT_TRUE(s.own_bar_windows.get().empty());
  EXPECT_EQ(s.need_count.load(), 0u);
  EXPECT_FALSE(s.server_page_allowed.load());
  EXPECT_FALSE(s.quitting.load());
}

}  // namespace
}  // namespace tolvey::apptest
