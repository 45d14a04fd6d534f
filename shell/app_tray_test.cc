// The tray's texts, its menu as the fake window layer receives it, and what
// each click does, with a real (fake) helper where its state matters.
#include <gtest/gtest.h>

#include "shell/app_test_fixture.h"
#include "shell/tray.h"
#include "stamp/build_stamp.h"

namespace tolvey::apptest {
namespace {

using platform::MenuItem;

HelperState helper(std::string state, std::uint32_t working = 0) {
  HelperState h;
  h.state = std::move(state);
  h.working = working;
  return h;
}

TEST(TrayTexts, StatusLinesAndNeedTexts) {
  struct Case {
    std::uint32_t need;
    HelperState helper;
    bool keep_service;
    std::optional<std::string> need_text;
    std::string line;
  } cases[] = {
      {0, helper("running", 0), false, std::nullopt, "No agents working on this PC"},
      {1, helper("running", 1), false, "1 thing needs you", "1 agent working on this PC"},
      {9999, helper("running", 3), false, "9999 things need you", "3 agents working on this PC"},
      {2, helper("failed"), true, "2 things need you", "Agents on this PC are run by the background service"},
      {0, helper("running", 5), true, std::nullopt, "Agents on this PC are run by the background service"},
      {0, helper("busy"), false, std::nullopt, "Another helper runs this PC"},
      {0, helper("held"), false, std::nullopt,
       "No agents start on this PC: the app's helper is older than your server's"},
      {0, helper("stopped"), false, std::nullopt, "No new agents start on this PC"},
      {0, helper("starting"), false, std::nullopt, "Starting…"},
      {0, helper("signed-out"), false, std::nullopt, "This PC is not one of your computers yet"},
      {0, helper("failed"), false, std::nullopt, "Agents can't start on this PC right now"},
      {0, helper("service"), false, std::nullopt, "Agents can't start on this PC right now"},
  };
  for (const auto& c : cases) {
    const auto [need, line] = tray_status_texts(c.need, c.helper, c.keep_service);
    EXPECT_EQ(need, c.need_text) << c.line;
    EXPECT_EQ(line, c.line);
  }
}

TEST(TrayTexts, VersionLines) {
  auto follow = [](std::optional<std::string> running, std::optional<std::string> would_run,
                   std::optional<std::string> note, bool getting, bool behind, std::optional<std::string> expected) {
    FollowState f;
    f.app = "0.1.2 (2026-01-01, abc)";
    f.running = std::move(running);
    f.would_run = std::move(would_run);
    f.note = std::move(note);
    f.getting = getting;
    f.behind = behind;
    f.expected = std::move(expected);
    f.problem = "not shown in the tray";
    return f;
  };
  using L = std::vector<std::string>;
  const std::string app = "Tolvey 0.1.2 (2026-01-01, abc)";
  struct Case {
    FollowState follow;
    L lines;
  } cases[] = {
      {follow(std::nullopt, std::nullopt, std::nullopt, false, false, std::nullopt), L{app}},
      {follow("h1", "h2", "Switched to h1", true, true, "h3"), L{app, "Helper h1", "Switched to h1"}},
      {follow(std::nullopt, "h2", std::nullopt, true, true, "h3"), L{app, "Helper h2", "Getting your server's helper…"}},
      {follow("h1", std::nullopt, std::nullopt, false, true, "h3"), L{app, "Helper h1", "Your server runs helper h3"}},
      {follow("h1", std::nullopt, std::nullopt, false, true, std::nullopt),
       L{app, "Helper h1", "Your server runs a newer helper"}},
  };
  for (const auto& c : cases) EXPECT_EQ(tray_version_lines(c.follow), c.lines);
}

TEST(TrayTexts, QuitQuestion) {
  const auto one = tray_quit_question(1);
  EXPECT_EQ(one.title, "Quit Tolvey?");
  EXPECT_EQ(one.message, "No new agents will start on this PC until you open it again. The 1 working now will finish "
                         "its turn.");
  EXPECT_EQ(one.buttons, (std::vector<std::string>{"Quit", "Cancel"}));
  EXPECT_EQ(one.kind, platform::MessageDialog::Kind::kInfo);
  EXPECT_EQ(tray_quit_question(2).message,
            "No new agents will start on this PC until you open it again. The 2 working now will finish their turn.");
}

// "id|text|enabled|checked" of each item; separators as "-".
std::vector<std::string> shown(const platform::Menu& menu) {
  std::vector<std::string> out;
  for (const auto& i : menu) {
    if (i.kind == MenuItem::Kind::kSeparator) {
      out.push_back("-");
      continue;
    }
    std::string row = i.id + "|" + i.text + "|" + (i.enabled ? "on" : "off");
    if (i.kind == MenuItem::Kind::kCheck) row += i.checked ? "|checked" : "|unchecked";
    out.push_back(row);
  }
  return out;
}

struct TrayFixture : AppFixture {
  explicit TrayFixture(AppOptions o = {}) : AppFixture(std::move(o)) {
    s = &make_state();
    ensure_main_window(*s);
    create_tray(*s);
    settle();
  }
  platform::fake::FakeTray& tray() { return *app->fake_tray("main"); }
  AppState* s;
};

TEST(AppTray, TheMenuInItsOrderFollowsTheNeedCountAndTheServer) {
  TrayFixture f;
  const std::string app = "build0|Tolvey " + stamp_label("0.1.2") + "|off";
  const std::vector<std::string> rest = {"-", "open|Open Tolvey|on", "stop|Stop this computer…|off", "-",
                                         "autostart|Start at log-in|on|unchecked", "update|Check for updates|on",
                                         "server|Change server…|on", "-", app, "quit|Quit Tolvey|on"};
  auto expected = [&](std::vector<std::string> head, bool server) {
    for (auto r : rest) {
      if (server && r.starts_with("stop|")) r = "stop|Stop this computer…|on";
      head.push_back(r);
    }
    return head;
  };
  EXPECT_EQ(shown(f.tray().menu), expected({"state|No new agents start on this PC|off"}, false));
  EXPECT_EQ(f.tray().tooltip, "Tolvey");  // until the first refresh

  refresh_tray(*f.s);
  EXPECT_EQ(f.tray().tooltip, "Tolvey: No new agents start on this PC");

  f.choose_server("https://tolvey.example");
  f.server_page_shown("https://tolvey.example");
  EXPECT_EQ(f.call("main", "set_count", {{"count", 1}}), Json({{"value", nullptr}}));
  f.settle();
  EXPECT_EQ(shown(f.tray().menu),
            expected({"need|1 thing needs you|on", "state|No new agents start on this PC|off"}, true));
  EXPECT_EQ(f.tray().tooltip, "Tolvey: 1 need you");
  EXPECT_EQ(f.call("main", "set_count", {{"count", 12000}}), Json({{"value", nullptr}}));
  f.settle();
  EXPECT_EQ(shown(f.tray().menu)[0], "need|9999 things need you|on");
  EXPECT_EQ(f.tray().tooltip, "Tolvey: 9999 need you");
}

TEST(AppTray, ClicksOpenStopAndChangeServer) {
  TrayFixture f({.hidden = true});
  f.app->click_tray_item("main", "open");
  f.settle();
  EXPECT_TRUE(f.window("main")->state_.visible);

  f.window("main")->state_.visible = false;
  f.load("main", f.local_page(), {"tolvey:stop"});
  f.app->click_tray_item("main", "stop");
  f.settle();
  EXPECT_TRUE(f.window("main")->state_.visible);
  EXPECT_EQ(f.events("main", "tolvey:stop"), std::vector<Json>{Json::object()});

  // No server chosen: the "where" screen asks for a new one.
  f.app->click_tray_item("main", "server");
  f.settle();
  EXPECT_EQ(f.screen(), Json({{"screen", "where"}, {"address", nullptr}, {"error", nullptr}, {"changing", true}}));

  f.app->click_tray_item("main", "update");  // harmless until app updates come
  f.app->click_tray_item("main", "state");
  f.app->click_tray_item("main", "build0");
  f.settle();
  EXPECT_FALSE(f.s->quitting.load());
}

TEST(AppTray, AutostartTwiceGoesOnAndOffAndTheCheckFollows) {
  TrayFixture f;
  auto checked = [&] {
    for (const auto& i : f.tray().menu)
      if (i.id == "autostart") return i.checked;
    return false;
  };
  EXPECT_FALSE(checked());
  f.app->click_tray_item("main", "autostart");
  f.settle();
  EXPECT_TRUE(f.app->fake_autostart().enabled);
  EXPECT_TRUE(checked());
  f.app->click_tray_item("main", "autostart");
  f.settle();
  EXPECT_FALSE(f.app->fake_autostart().enabled);
  EXPECT_FALSE(checked());

  // An unreadable state shows unchecked, and a click asks to switch it on.
  f.app->fake_autostart().enabled = true;
  f.app->fake_autostart().fail_with = "no autostart folder";
  refresh_tray(*f.s);
  EXPECT_FALSE(checked());
  const int enables = f.app->fake_autostart().enable_calls;
  f.app->click_tray_item("main", "autostart");
  EXPECT_EQ(f.app->fake_autostart().enable_calls, enables + 1);
}

TEST(AppTray, QuitWhileTwoAgentsWorkAsksFirst) {
  TrayFixture f({.helper_beside = true});
  write_text(f.home / "fake-helper.json", R"({"reports":[{"event":"state","state":"running","working":2}]})");
  start_app_keeper(*f.s);
  f.track_keeper();
  for (int i = 0; i < 2000 && helper_state_snapshot(*f.s).working != 2; ++i) {
    f.settle();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(helper_state_snapshot(*f.s).working, 2u);
  f.settle();
  EXPECT_EQ(shown(f.tray().menu)[0], "state|2 agents working on this PC|off");
  EXPECT_EQ(f.tray().tooltip, "Tolvey");

  f.app->click_tray_item("main", "quit");
  f.settle();
  ASSERT_EQ(f.app->dialogs.size(), 1u);
  EXPECT_EQ(f.app->dialogs[0].first.message, tray_quit_question(2).message);
  EXPECT_FALSE(f.s->quitting.load());
  f.app->answer_dialog("Cancel");
  f.settle();
  EXPECT_FALSE(f.s->quitting.load());

  f.app->click_tray_item("main", "quit");
  f.settle();
  f.app->answer_dialog("Quit");
  f.settle();
  EXPECT_TRUE(f.s->quitting.load());
  EXPECT_TRUE(f.app->loop_quit);
}

}  // namespace
}  // namespace tolvey::apptest
