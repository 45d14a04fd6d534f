#include "platform/app.h"

#include <thread>

#include <gtest/gtest.h>

#include "platform/fake/fake_app.h"

namespace tolvey::platform {
namespace {

using fake::FakeApp;
using K = RunEvent::Kind;

std::string describe(const RunEvent& e) {
  std::string s = e.kind == K::kExit ? "exit" : "request";
  s += e.code ? " " + std::to_string(*e.code) : " none";
  if (e.restarting) s += " restart";
  return s;
}

struct AppTest : ::testing::Test {
  FakeApp app;
  std::vector<std::string> events;
  bool prevent_uncoded = true;

  int run(SetupFn setup = nullptr) {
    return app.run(std::move(setup), [this](App&, RunEvent& e) {
      events.push_back(describe(e));
      if (prevent_uncoded && !e.code) e.prevent();
    });
  }
  void make(const std::string& label) {
    WindowOptions o;
    o.label = label;
    ASSERT_TRUE(app.create_window(o));
  }
};

TEST_F(AppTest, SetupRunsOnceTheLoopRuns) {
  int setups = 0;
  run([&](App& a) {
    ++setups;
    EXPECT_TRUE(a.on_main_thread());
  });
  EXPECT_EQ(setups, 1);
}

TEST_F(AppTest, ExitRunsRequestThenExitAndEndsWithItsCode) {
  run();
  make("main");
  app.exit(3);
  EXPECT_EQ(events, (std::vector<std::string>{"request 3", "exit 3"}));
  EXPECT_TRUE(app.loop_quit);
  EXPECT_TRUE(app.window_labels().empty());
  app.exit(4);  // the loop is ending already
  EXPECT_EQ(events.size(), 2u);
}

TEST_F(AppTest, LastWindowGoneAsksWithoutCodeAndMayBeKept) {
  run();
  make("meters");
  app.person_closes("meters");
  EXPECT_EQ(events, (std::vector<std::string>{"request none"}));
  EXPECT_FALSE(app.loop_quit);
  prevent_uncoded = false;
  make("main");
  app.window("main")->close();
  EXPECT_EQ(events, (std::vector<std::string>{"request none", "request none", "exit none"}));
  EXPECT_TRUE(app.loop_quit);
}

TEST_F(AppTest, RestartEndsTheLoopAndStartsAgain) {
  run();
  make("main");
  app.restart();
  EXPECT_EQ(events, (std::vector<std::string>{"request 0 restart", "exit 0 restart"}));
  EXPECT_TRUE(app.restarted);
  EXPECT_TRUE(app.fake_window("main") == nullptr);
}

TEST_F(AppTest, WindowOperationsFromAnotherThreadArePostedInOrder) {
  run();
  make("main");
  std::thread([&] {
    Window w = *app.window("main");
    w.show();
    w.navigate("http://127.0.0.1:1/");
    w.focus();
  }).join();
  EXPECT_TRUE(app.fake_window("main")->calls.empty());
  app.run_pending();
  EXPECT_EQ(app.fake_window("main")->calls,
            (std::vector<std::string>{"show", "navigate http://127.0.0.1:1/", "focus"}));
}

TEST_F(AppTest, ReadsFromAnotherThreadWaitForTheMainThread) {
  run();
  make("main");
  app.fake_window("main")->state_.title = "Tolvey";
  Result<WindowState> got = fail("not yet");
  std::thread reader([&] { got = app.window("main")->state(); });
  while (app.run_pending() == 0) std::this_thread::yield();
  reader.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->title, "Tolvey");
}

TEST_F(AppTest, ReadsGiveUpWhenTheMainThreadDoesNotAnswer) {
  AppConfig c;
  c.call_limit = std::chrono::milliseconds(20);
  FakeApp slow(std::move(c));
  WindowOptions o;
  o.label = "main";
  ASSERT_TRUE(slow.create_window(o));
  Result<WindowState> got = fail("not yet");
  std::thread([&] { got = slow.window("main")->state(); }).join();
  EXPECT_EQ(got.error(), "The window system did not answer in time.");
}

TEST_F(AppTest, WindowsAreFoundByLabelAndLabelsAreUnique) {
  make("main");
  WindowOptions again;
  again.label = "main";
  EXPECT_EQ(app.create_window(again).error(), "A window main exists already.");
  EXPECT_FALSE(app.window("meters"));
  app.fail_windows = "No display.";
  WindowOptions meters;
  meters.label = "meters";
  EXPECT_EQ(app.create_window(meters).error(), "No display.");
  EXPECT_EQ(app.window_labels(), std::vector<std::string>{"main"});
}

TEST_F(AppTest, OnlyWebAndMailAddressesAreOpened) {
  EXPECT_TRUE(app.open_url("https://example.com/a"));
  EXPECT_TRUE(app.open_url("MAILTO:someone@example.com"));
  for (const char* bad : {"file:///etc/passwd", "ftp://x", "javascript:alert(1)", "tel:123", "x"})
    EXPECT_FALSE(app.open_url(bad)) << bad;
  EXPECT_EQ(app.opened_urls.size(), 2u);
}

TEST_F(AppTest, TrayAndDialogHandles) {
  std::vector<std::string> clicked;
  TrayOptions t;
  t.id = "main";
  t.tooltip = "Tolvey";
  t.menu = {MenuItem::plain("open", "Open Tolvey"), MenuItem::separator(),
            MenuItem::check("autostart", "Start at log-in", true)};
  t.on_menu = [&](const std::string& id) { clicked.push_back(id); };
  ASSERT_TRUE(app.create_tray(t));
  EXPECT_FALSE(app.create_tray(t));
  app.tray("main")->set_tooltip("Tolvey: 2 need you");
  EXPECT_EQ(app.fake_tray("main")->tooltip, "Tolvey: 2 need you");
  app.click_tray_item("main", "open");
  EXPECT_EQ(clicked, std::vector<std::string>{"open"});
  EXPECT_FALSE(app.tray("other"));

  std::optional<std::string> answer = "unset";
  app.show_message({MessageDialog::Kind::kInfo, "Quit Tolvey?", "…", {"Quit", "Cancel"}},
                   [&](std::optional<std::string> b) { answer = b; });
  app.answer_dialog("Quit");
  EXPECT_EQ(answer, "Quit");
}

TEST_F(AppTest, LocalOrigin) {
  EXPECT_EQ(app.local_url("/index.html"), "tolvey-app://localhost/index.html");
  EXPECT_TRUE(app.is_local_url("tolvey-app://localhost/index.html"));
  EXPECT_TRUE(app.is_local_url("tolvey-app://localhost"));
  EXPECT_FALSE(app.is_local_url("tolvey-app://localhost.evil/index.html"));
  EXPECT_FALSE(app.is_local_url("http://localhost/index.html"));
  EXPECT_FALSE(app.is_local_url("tolvey://localhost/"));
}

}  // namespace
}  // namespace tolvey::platform
