// The tray and the app bar of the whole program, on the test's X display and
// a session bus of its own: a stand-in tray host takes the program's item and
// works its menu as a desktop would; a server page without a title bar of
// its own gets ours, one that says it draws its own never does.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include "common/test_dir.h"
#include "platform/gtk/tray_host_probe.h"
#include "stamp/build_stamp.h"
#include "tests/e2e/desktop_run.h"
#include "tools/testserver/test_server.h"

namespace tolvey::e2e {
namespace {

using platform::gtk::TrayHost;

const char* kPlainPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>Inbox</title></head>
<body><p>A server page without a title bar of its own.</p></body></html>)";
const char* kOwnBarPage = R"(<!doctype html><html data-app-bar="ready"><head><meta charset="utf-8">
<title>Own bar</title></head><body><header>The page's own bar</header></body></html>)";

std::vector<std::string> labels(const std::vector<TrayHost::Entry>& menu) {
  std::vector<std::string> out;
  for (const auto& e : menu) out.push_back(e.type == "separator" ? "-" : e.label);
  return out;
}

const TrayHost::Entry* entry(const std::vector<TrayHost::Entry>& menu, const std::string& label) {
  for (const auto& e : menu)
    if (e.label == label) return &e;
  return nullptr;
}

// The quit question, when it shows: its text, after answering it with
// `button` (0 "Quit", 1 "Cancel").
Result<std::string> answer_quit_question(platform::App& app, int button) {
  return app.call<std::string>([button]() -> Result<std::string> {
    GList* all = gtk_window_list_toplevels();
    std::optional<std::string> text;
    for (GList* l = all; l && !text; l = l->next) {
      if (!GTK_IS_MESSAGE_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
      if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), "Quit Tolvey?") != 0) continue;
      gchar* message = nullptr;
      g_object_get(l->data, "text", &message, nullptr);
      text = message ? message : "";
      g_free(message);
      gtk_dialog_response(GTK_DIALOG(l->data), button);
    }
    g_list_free(all);
    if (!text) return fail("no quit question");
    return *text;
  });
}

TEST(TrayBarTest, TheTrayHostWorksTheMenuAndPagesGetOurBarUnlessTheyDrawTheirOwn) {
  TrayHost host;
  ASSERT_TRUE(host.ok()) << host.error();
  TestServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  server.route("/tolvey-app.json", {.body = R"({"tolvey":1,"name":"Bar test","web":"w","api":"a","anonKey":"k"})"});
  server.route("/", {.headers = {{"Content-Type", "text/html; charset=utf-8"}}, .body = kPlainPage});
  server.route("/own", {.headers = {{"Content-Type", "text/html; charset=utf-8"}}, .body = kOwnBarPage});
  RunFolders folders;
  folders.name_server(server.address());
  write_text(folders.home / "fake-helper.json", R"({"reports":[{"event":"state","state":"running","working":2}]})");

  const int code = run_desktop(folders, [&](Driver& d) {
    // A page without its own bar gets ours, named after the page.
    ASSERT_TRUE(d.wait_js("main", "return !!document.getElementById('tolvey-app-bar');")) << folders.log();
    auto bar = d.js("main", R"(const b = document.getElementById('tolvey-app-bar');
      return [b.querySelector('span').textContent, ...[...b.querySelectorAll('button')].map(x => x.title)];)");
    ASSERT_TRUE(bar.ok()) << bar.error();
    EXPECT_EQ(*bar, Json({"Tolvey: Inbox", "Minimize", "Maximize", "Close"}));

    const auto item = host.wait_item(kPageLimit);
    ASSERT_TRUE(item) << folders.log();
    EXPECT_EQ(host.property(*item, "ItemIsMenu").value_or(""), "false");
    EXPECT_EQ(host.property(*item, "IconPixmap").value_or(""), "96x96");

    // The menu in its order once the helper says two agents work.
    std::vector<TrayHost::Entry> menu;
    ASSERT_TRUE(wait_until(
        [&] {
          auto m = host.menu(*item);
          if (m) menu = *m;
          return m && !menu.empty() && menu[0].label == "2 agents working on this PC";
        },
        kPageLimit))
        << (menu.empty() ? "no menu" : menu[0].label);
    EXPECT_EQ(labels(menu),
              (std::vector<std::string>{"2 agents working on this PC", "-", "Open Tolvey", "Stop this computer…", "-",
                                        "Start at log-in", "Check for updates", "Change server…", "-",
                                        "Tolvey " + stamp_label(d.state->app_version), labels(menu)[10],
                                        "Quit Tolvey"}));
    EXPECT_TRUE(labels(menu)[10].starts_with("Helper ")) << labels(menu)[10];
    std::vector<bool> enabled;
    for (const auto& e : menu)
      if (e.type != "separator") enabled.push_back(e.enabled);
    EXPECT_EQ(enabled, (std::vector<bool>{false, true, true, true, true, true, false, false, true}));
    EXPECT_EQ(host.property(*item, "ToolTip").value_or(""), "Tolvey");

    // Start at log-in: set by the first run, off with a click, on again.
    ASSERT_TRUE(entry(menu, "Start at log-in"));
    EXPECT_EQ(entry(menu, "Start at log-in")->toggle, 1);
    for (int expected : {0, 1}) {
      ASSERT_TRUE(entry(menu, "Start at log-in"));
      const int old_id = entry(menu, "Start at log-in")->id;
      ASSERT_TRUE(host.click(*item, old_id));
      EXPECT_TRUE(wait_until(
          [&] {
            auto m = host.menu(*item);
            if (m) menu = *m;
            const auto* e = m ? entry(menu, "Start at log-in") : nullptr;
            return e && e->toggle == expected && e->id != old_id;  // rebuilt
          },
          kPageLimit))
          << expected;
    }

    // A left click on the icon brings the hidden main window forward.
    auto main = d.app.window("main");
    ASSERT_TRUE(main);
    main->hide();
    ASSERT_TRUE(wait_until([&] { return main->state().ok() && !main->state()->visible; }, kPageLimit));
    ASSERT_TRUE(host.activate(*item));
    EXPECT_TRUE(wait_until([&] { return main->state().ok() && main->state()->visible; }, kPageLimit));

    // Quit while agents work asks first; "Cancel" keeps the program.
    ASSERT_TRUE(host.click(*item, entry(menu, "Quit Tolvey")->id));
    Result<std::string> question = fail("not asked");
    EXPECT_TRUE(wait_until([&] { return (question = answer_quit_question(d.app, 1)).ok(); }, kPageLimit));
    EXPECT_EQ(question.value_or(""), "No new agents will start on this PC until you open it again. The 2 working "
                                     "now will finish their turn.");
    EXPECT_FALSE(d.state->quitting.load());

    // A page that draws its own bar never gets ours: its probe went through,
    // and well after the wait no bar came.
    const int probes = d.count("main", "app_info");
    ASSERT_TRUE(d.js("main", "location.href = '/own'; return true;").ok());
    ASSERT_TRUE(d.wait_js("main", "return location.pathname === '/own' && document.readyState === 'complete';"));
    EXPECT_TRUE(wait_until([&] { return d.count("main", "app_info") > probes; }, kPageLimit));
    ASSERT_TRUE(d.wait_js("main", "return performance.now() > 4000;"));
    EXPECT_EQ(d.js("main", "return !!document.getElementById('tolvey-app-bar');").value_or(Json()), Json(false));
  });
  EXPECT_EQ(code, 0);
  // Without a tray host problem: the item was taken at once.
  EXPECT_EQ(folders.log().find("tray: "), std::string::npos) << folders.log();
}

}  // namespace
}  // namespace tolvey::e2e

int main(int argc, char** argv) {
  tolvey::platform::gtk::use_own_session_bus(argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
