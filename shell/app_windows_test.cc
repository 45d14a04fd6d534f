// The two windows, their frames and events, and the page policy.
#include <cmath>
#include <limits>

#include "shell/app_test_fixture.h"
#include "shell/app_bar.h"
#include "shell/windows.h"

namespace tolvey::apptest {
namespace {

using platform::Point;
using platform::Size;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(AppWindowsTest, MainWindowPlacement) {
  const platform::Monitor left{"left", {{-3840, 0}, {3840, 2160}}, {{-3840, 0}, {3840, 2120}}, 1};
  struct Case {
    const char* name;
    std::optional<Frame> saved;
    bool left_monitor;
    Size size;
    std::optional<Point> position;  // none: centred
  } cases[] = {
      {"none saved", std::nullopt, false, {1200, 800}, std::nullopt},
      {"479 x 800", Frame{10, 10, 479, 800}, false, {1200, 800}, std::nullopt},
      {"800 x 359", Frame{10, 10, 800, 359}, false, {1200, 800}, std::nullopt},
      {"480 x 360 on the monitor on the left", Frame{-3000, 40, 480, 360}, true, {480, 360}, Point{-3000, 40}},
      {"at (-3000, 40) with no monitor there", Frame{-3000, 40, 480, 360}, false, {1200, 800}, std::nullopt},
      {"off every monitor", Frame{5000, 5000, 800, 600}, false, {1200, 800}, std::nullopt},
      {"on the monitor", Frame{100, 50, 900, 700}, false, {900, 700}, Point{100, 50}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppFixture f;
    AppState& s = f.make_state();
    if (c.left_monitor) f.app->monitors_list.push_back(left);
    f.set_prefs([&](Prefs& p) { p.main_frame = c.saved; });
    ASSERT_TRUE(ensure_main_window(s));
    const auto& o = f.window("main")->options;
    EXPECT_EQ(o.inner_size, c.size);
    EXPECT_EQ(o.position, c.position);
    EXPECT_EQ(o.centred, !c.position);
    EXPECT_EQ(o.min_inner_size, (Size{480, 360}));
    EXPECT_EQ(o.url, f.local_page());
    EXPECT_EQ(o.title, "Tolvey");
    EXPECT_FALSE(o.decorations);
    EXPECT_FALSE(o.visible);
    EXPECT_TRUE(f.window("main")->state().visible);  // shown after it was made
  }
}

TEST(AppWindowsTest, MetersWindowPlacement) {
  struct Case {
    const char* name;
    std::optional<Frame> saved;
    Size size;
    std::optional<Point> position;
  } cases[] = {
      {"none saved", std::nullopt, {420, 640}, std::nullopt},
      {"100 x 100 raised to the least size", Frame{50, 60, 100, 100}, {300, 240}, Point{50, 60}},
      // A place off every monitor would leave the window out of reach.
      {"off every monitor", Frame{5000, 5000, 100, 100}, {300, 240}, std::nullopt},
      {"as saved", Frame{1, 2, 500, 600}, {500, 600}, Point{1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppFixture f;
    AppState& s = f.make_state();
    f.choose_server("http://tolvey.test:8080");
    f.set_prefs([&](Prefs& p) { p.meters.frame = c.saved; });
    show_meters_window(s);
    ASSERT_NE(f.window("meters"), nullptr);
    const auto& o = f.window("meters")->options;
    EXPECT_EQ(o.url, "http://tolvey.test:8080/meters");
    EXPECT_EQ(o.inner_size, c.size);
    EXPECT_EQ(o.position, c.position);
    EXPECT_FALSE(o.centred);
    EXPECT_EQ(o.min_inner_size, (Size{300, 240}));
    EXPECT_FALSE(o.always_on_top);
    EXPECT_TRUE(f.window("meters")->state().visible);
    EXPECT_TRUE(f.window("meters")->state().focused);
    EXPECT_TRUE(f.prefs().meters.open);
  }
}

// prefs.json cannot hold a side that is not a number; a frame read from a
// window can.
TEST(AppWindowsTest, SidesThatAreNotNumbersCountAsTooSmall) {
  for (const Frame& f : {Frame{10, 10, kNaN, 800}, Frame{10, 10, 800, kNaN}}) {
    const Placement p = main_placement(f);
    EXPECT_EQ(p.inner, (Size{1200, 800}));
    EXPECT_FALSE(p.position);
    EXPECT_TRUE(p.centred);
  }
  const Placement m = meters_placement(Frame{1, 2, kNaN, kNaN});
  EXPECT_EQ(m.inner, (Size{300, 240}));
  EXPECT_EQ(m.position, (Point{1, 2}));
}

TEST(AppWindowsTest, MetersWindowOpensAndPins) {
  AppFixture f;
  AppState& s = f.make_state();
  show_meters_window(s);  // no server: nothing
  EXPECT_EQ(f.window("meters"), nullptr);
  EXPECT_FALSE(f.prefs().meters.open);

  pin_meters_window(s, true);  // closed: only prefs.json changes
  EXPECT_TRUE(f.prefs().meters.pinned);
  f.choose_server("http://tolvey.test");
  show_meters_window(s);
  ASSERT_NE(f.window("meters"), nullptr);
  EXPECT_TRUE(f.window("meters")->options.always_on_top);

  f.window("meters")->minimize();
  f.window("meters")->calls.clear();
  show_meters_window(s);  // open: only brought forward
  EXPECT_EQ(f.window("meters")->calls, (std::vector<std::string>{"unminimize", "show", "focus"}));
  pin_meters_window(s, false);
  EXPECT_FALSE(f.window("meters")->state().always_on_top);
  EXPECT_FALSE(f.prefs().meters.pinned);
}

TEST(AppWindowsTest, ClosingTheMainWindowHidesItAndSavesFrames) {
  AppFixture f;
  AppState& s = f.make_state();
  ensure_main_window(s);
  f.window("main")->state_.scale = 2;
  f.window("main")->state_.outer_position = {200, 100};
  f.window("main")->state_.inner_size = {1600, 1000};
  f.app->person_closes("main");
  ASSERT_NE(f.window("main"), nullptr);
  EXPECT_FALSE(f.window("main")->state().visible);
  EXPECT_EQ(f.prefs().main_frame, (Frame{100, 50, 800, 500}));

  s.quitting = true;
  f.app->person_closes("main");
  EXPECT_EQ(f.window("main"), nullptr);  // during quitting the close goes ahead
}

TEST(AppWindowsTest, ClosingTheMetersWindow) {
  for (bool quitting : {false, true}) {
    SCOPED_TRACE(quitting ? "while quitting" : "running");
    AppFixture f;
    AppState& s = f.make_state();
    f.choose_server("http://tolvey.test");
    ensure_main_window(s);
    show_meters_window(s);
    s.own_bar_windows.set({"main", "meters"});
    f.window("meters")->state_.outer_position = {30, 40};
    f.window("meters")->state_.inner_size = {350, 500};
    s.quitting = quitting;
    f.app->person_closes("meters");
    EXPECT_EQ(f.window("meters"), nullptr);
    const Prefs p = f.prefs();
    EXPECT_EQ(p.meters.frame, (Frame{30, 40, 350, 500}));
    EXPECT_EQ(p.meters.open, quitting);  // a quit keeps it for the next start
    EXPECT_EQ(s.own_bar_windows.get(), std::set<std::string>{"main"});
  }
}

TEST(AppWindowsTest, FocusChangesReachTheMainPage) {
  AppFixture f;
  AppState& s = f.make_state();
  ensure_main_window(s);
  f.load("main", f.local_page(), {"tolvey:focus"});
  platform::WindowEvent e{platform::WindowEvent::Kind::kFocusChanged};
  e.focused = true;
  f.app->window_event("main", e);
  e.focused = false;
  f.app->window_event("main", e);
  EXPECT_EQ(f.events("main", "tolvey:focus"), (std::vector<Json>{true, false}));
}

TEST(AppWindowsTest, ShowServerPage) {
  const std::string a = "http://tolvey.test:8080";
  AppFixture f;
  AppState& s = f.make_state();

  show_server_page(s, "/x");  // no server: nothing at all
  EXPECT_EQ(f.screen()["screen"], "loading");
  EXPECT_EQ(f.window("main"), nullptr);

  f.choose_server(a);
  show_server_page(s, std::nullopt);
  EXPECT_EQ(f.calls("main", "navigate "), std::vector<std::string>{a + "/"});
  f.app->load("main", a + "/deep/page");
  s.own_bar_windows.set({"main"});
  s.set_screen(screens::Loading{});

  show_server_page(s, std::nullopt);  // any page of the origin stays
  EXPECT_EQ(f.screen()["screen"], "server");
  EXPECT_EQ(f.calls("main", "navigate ").size(), 1u);
  EXPECT_EQ(s.own_bar_windows.get(), std::set<std::string>{"main"});

  show_server_page(s, "/deep/page");  // a path always navigates
  EXPECT_EQ(f.calls("main", "navigate ").back(), a + "/deep/page");
  EXPECT_TRUE(s.own_bar_windows.get().empty());
}

TEST(AppWindowsTest, ShowOwnScreens) {
  AppFixture f;
  AppState& s = f.make_state();
  ensure_main_window(s);
  f.app->load("main", f.local_page());
  show_own_screens(s);
  EXPECT_TRUE(f.calls("main", "navigate ").empty());

  f.app->load("main", "http://tolvey.test/");
  s.own_bar_windows.set({"main"});
  show_own_screens(s);
  EXPECT_EQ(f.calls("main", "navigate "), std::vector<std::string>{f.local_page()});
  EXPECT_TRUE(s.own_bar_windows.get().empty());
}

// --- page policy ---

TEST(AppPolicyTest, Navigation) {
  const std::string a = "http://tolvey.test:8080";
  struct Case {
    const char* url;
    bool server;  // a server is chosen, with its file
    bool allowed;
    bool opened;
    bool logged;
  } cases[] = {
      {"about:blank", false, true, false, false},
      {"about:blank", true, true, false, false},
      {"tolvey-app://localhost/index.html", false, true, false, false},
      {"https://x.example/", false, false, true, false},
      {"http://tolvey.test:8080/any/page?q", true, true, false, false},
      {"http://tolvey.test:8081/", true, false, true, false},
      {"https://tolvey.test:8080/", true, false, true, false},
      {"http://tolvey.test/", true, false, true, false},
      {"https://api.tolvey.test/v1", true, true, false, false},
      {"https://web.tolvey.test/", true, false, true, false},
      {"mailto:someone@x.example", true, false, true, false},
      {"file:///etc/passwd", true, false, false, true},
      {"ftp://files.example/x", false, false, false, true},
      {"javascript:alert(1)", true, false, false, true},
      {"tolvey://open?path=/x", true, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + (c.server ? " with a server" : " without a server"));
    AppFixture f;
    AppState& s = f.make_state();
    if (c.server) {
      f.choose_server(a);
      ServerFile file;
      file.name = "Home";
      file.web = "https://web.tolvey.test/app";
      file.api = "https://api.tolvey.test/";
      s.server_file.set(file);
    }
    ensure_main_window(s);
    EXPECT_EQ(f.app->navigation_allowed("main", c.url), c.allowed);
    EXPECT_EQ(f.app->opened_urls, c.opened ? std::vector<std::string>{c.url} : std::vector<std::string>{});
    EXPECT_EQ(f.logged(std::string("windows: refused to open ") + c.url), c.logged);
    EXPECT_EQ(f.logged_starting("windows: "), c.logged ? 1 : 0);
  }
}

TEST(AppPolicyTest, AnApiThatDoesNotNormaliseAllowsOnlyTheServer) {
  AppFixture f;
  AppState& s = f.make_state();
  f.choose_server("http://tolvey.test");
  ServerFile file;
  file.api = "ftp://api.tolvey.test";
  s.server_file.set(file);
  ensure_main_window(s);
  EXPECT_TRUE(f.app->navigation_allowed("main", "http://tolvey.test/x"));
  EXPECT_FALSE(f.app->navigation_allowed("main", "ftp://api.tolvey.test/"));
}

TEST(AppPolicyTest, NewWindowRequests) {
  const std::string a = "http://tolvey.test:8080";
  struct Case {
    std::string url;
    bool server;
    std::optional<std::string> opened_in_main;  // tolvey:open's path
    bool meters;
    bool opened_outside;
    bool logged;
  } cases[] = {
      {a + "/meters?tab=2", true, std::nullopt, true, false, false},
      {a + "/meters", true, std::nullopt, true, false, false},
      {a + "/meters/", true, "/meters/", false, false, false},
      {a + "/a/b?c=d#e", true, "/a/b?c=d", false, false, false},
      {a + "/a?", true, "/a?", false, false, false},
      {a + "/a#frag", true, "/a", false, false, false},
      {"mailto:someone@x.example", true, std::nullopt, false, true, false},
      {"https://x.example/page", true, std::nullopt, false, true, false},
      {a + "/a", false, std::nullopt, false, true, false},
      {"file:///tmp/x", true, std::nullopt, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    AppFixture f;
    AppState& s = f.make_state();
    if (c.server) {
      f.choose_server(a);
      f.server_page_shown(a, {"tolvey:open"});
    } else {
      ensure_main_window(s);
    }
    f.app->new_window_request("main", c.url);
    const auto opened = f.events("main", "tolvey:open");
    EXPECT_EQ(opened, c.opened_in_main ? std::vector<Json>{Json({{"path", *c.opened_in_main}})} : std::vector<Json>{});
    EXPECT_EQ(f.window("meters") != nullptr, c.meters);
    EXPECT_EQ(f.app->opened_urls, c.opened_outside ? std::vector<std::string>{c.url} : std::vector<std::string>{});
    EXPECT_EQ(f.logged("windows: refused to open " + c.url), c.logged);
    // No request ever makes a third window.
    for (const auto& label : f.app->window_labels()) EXPECT_TRUE(label == "main" || label == "meters") << label;
  }
}

TEST(PageInit, EveryWindowGetsTheFrozenInitObject) {
  EXPECT_EQ(page_init_script(),
            "window.__TOLVEY_APP__ = Object.freeze({\"app\":\"Tolvey\",\"bar\":{\"buttons\":\"ours-right\",\"inset\":0},"
            "\"system\":\"linux\",\"waitMs\":2000});\n" +
                std::string(app_bar_script()));
  AppFixture f;
  AppState& s = f.make_state();
  ensure_main_window(s);
  ASSERT_NE(f.window("main"), nullptr);
  EXPECT_EQ(f.window("main")->options.init_script, page_init_script());
}

}  // namespace
}  // namespace tolvey::apptest
