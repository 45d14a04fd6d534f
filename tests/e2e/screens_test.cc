// The local screens in the real main window: each of the five screens drawn
// from its Screen record (a picture of each lands in <build>/screens/), its
// buttons pressed with real clicks and reaching the program's commands
// through the command channel; and the permission check refusing a page of
// another origin in the main window.
#include <gtest/gtest.h>

#include "common/fileio.h"
#include "shell/windows.h"
#include "tests/e2e/desktop_run.h"
#include "tools/devserver/dev_site.h"

namespace tolvey::e2e {
namespace {

std::string heading_is(std::string_view text) {
  return "return document.querySelector('h1')?.textContent === " + js_text(text) + ";";
}

std::string banner_is(std::string_view text) {
  return "return document.querySelector('.banner')?.textContent === " + js_text(text) + ";";
}

const char* const kNoBanner = "return document.querySelector('.banner') === null;";

// The page's lines under the heading, in order.
Json lines(Driver& d) {
  return d.js("main", "return [...document.querySelectorAll('main p')].map((p) => p.textContent);")
      .value_or(Json("?"));
}

Json buttons(Driver& d) {
  return d.js("main", "return [...document.querySelectorAll('main button')].map((b) => b.textContent);")
      .value_or(Json("?"));
}

std::string page_text(Driver& d) { return d.js("main", "return document.body.innerText;").value_or("?").dump(); }

// Presses `text` and waits until the channel has let one more `command` from
// the main window through.
void press_and_see(Driver& d, std::string_view text, std::string_view command) {
  const int before = d.count("main", command);
  ASSERT_TRUE(d.press("main", text).ok()) << text;
  EXPECT_TRUE(wait_until([&] { return d.count("main", command) == before + 1; }, kPageLimit))
      << text << " did not call " << command;
}

DevSiteOptions dev_site() {
  DevSiteOptions o;
  o.site = source_dir() / "tools/devserver/site";
  return o;
}

TEST(ScreensTest, EachScreenFromItsRecordAndItsButtons) {
  RunFolders folders;  // no server chosen: the program asks where
  TestServer server;
  ASSERT_TRUE(server.ok());
  serve_dev_site(server, dev_site());
  const std::string address = server.address();

  const int code = run_desktop(folders, [&](Driver& d) {
    // where, as the start decision sets it; the title bar has the caption
    // buttons of this system once app_info answered.
    ASSERT_TRUE(d.wait_js("main", heading_is("Where is your Tolvey?")));
    ASSERT_TRUE(d.wait_js("main", "return document.querySelector('.bar')?.dataset.system === 'linux' && "
                                  "document.querySelectorAll('.bar .caption').length === 3;"));
    EXPECT_EQ(buttons(d), Json::array({"Continue"}));
    ASSERT_TRUE(d.wait_log("helper: running"));
    EXPECT_TRUE(d.snapshot("main", "where").ok());

    // The title bar's Close hides the main window; the program runs on.
    press_and_see(d, "Close", "plugin:window|close");
    EXPECT_TRUE(wait_until([&] { return !d.app.window("main")->state().value().visible; }, kPageLimit));
    focus_main_window(*d.state);
    EXPECT_TRUE(wait_until([&] { return d.app.window("main")->state().value().visible; }, kPageLimit));

    // update: both commands reach their handlers; with nothing fetched,
    // Restart now says so in the banner.
    d.state->set_screen(screens::Update{"0.2.0", "0.1.2", "Tolvey 0.2.0 is ready. Restarting takes a moment.", false});
    ASSERT_TRUE(d.wait_js("main", heading_is("A new Tolvey is ready"))) << page_text(d);
    EXPECT_EQ(lines(d), Json::array({"Tolvey 0.2.0 is ready. Restarting takes a moment."}));
    EXPECT_EQ(buttons(d), Json::array({"Tonight", "Restart now"}));
    EXPECT_TRUE(d.snapshot("main", "update").ok());
    press_and_see(d, "Restart now", "update_restart");
    EXPECT_TRUE(d.wait_js("main", banner_is("No new Tolvey is ready yet."))) << page_text(d);
    press_and_see(d, "Tonight", "update_later");

    d.state->set_screen(screens::Update{"0.2.0", "0.1.2", "The installer did not start.", true});
    ASSERT_TRUE(d.wait_js("main", heading_is("Tolvey 0.2.0 could not be installed"))) << page_text(d);
    EXPECT_TRUE(d.wait_js("main", kNoBanner));  // a new record, a new screen
    EXPECT_EQ(buttons(d), Json::array({"Not now", "Try again"}));
    EXPECT_TRUE(d.snapshot("main", "update-failed").ok());
    press_and_see(d, "Try again", "update_retry");
    EXPECT_TRUE(d.wait_js("main", kNoBanner)) << page_text(d);
    press_and_see(d, "Not now", "update_later");

    // takeover: the record's error shows until a button is pressed.
    d.state->set_screen(screens::Takeover{"terminal", "linux", std::string("The helper did not start.")});
    ASSERT_TRUE(d.wait_js("main", heading_is("Tolvey is already running here"))) << page_text(d);
    EXPECT_EQ(lines(d).at(0), "Close the terminal window that runs tolvey, then press Try again.");
    EXPECT_TRUE(d.wait_js("main", banner_is("The helper did not start.")));
    EXPECT_EQ(buttons(d), Json::array({"Keep as it is", "Try again"}));
    EXPECT_TRUE(d.snapshot("main", "takeover").ok());
    press_and_see(d, "Try again", "try_again");
    EXPECT_TRUE(d.wait_js("main", kNoBanner));
    // Keeping the other helper stops the app's own and goes back to where.
    const auto helpers = folders.helper_pids();
    press_and_see(d, "Keep as it is", "takeover_keep");
    EXPECT_TRUE(d.wait_js("main", heading_is("Where is your Tolvey?"))) << page_text(d);
    EXPECT_TRUE(d.wait_log("takeover: the person kept the other helper; the app runs no helper"));
    EXPECT_NE(read_file(folders.data / "prefs.json").value_or("").find("\"keepService\": true"), std::string::npos);
    ASSERT_EQ(helpers.size(), 1u);
    EXPECT_TRUE(wait_until([&] { return !process_runs(helpers[0]); }, kQuitLimit));

    // confirm: outside texts are drawn as text, never as markup.
    d.state->set_screen(screens::Confirm{address, "<b>Dev</b> Tolvey", std::nullopt});
    ASSERT_TRUE(d.wait_js("main", heading_is("Connect to <b>Dev</b> Tolvey?"))) << page_text(d);
    EXPECT_TRUE(d.wait_js("main", "return document.querySelector('main b') === null;"));
    d.state->set_screen(screens::Confirm{address, "Development Tolvey", std::nullopt});
    ASSERT_TRUE(d.wait_js("main", heading_is("Connect to Development Tolvey?"))) << page_text(d);
    EXPECT_EQ(lines(d), Json::array({"At " + address + ". Only connect to a Tolvey you know."}));
    EXPECT_EQ(buttons(d), Json::array({"Not now", "Connect"}));
    EXPECT_TRUE(d.snapshot("main", "confirm").ok());
    // "Not now" with no server chosen goes back to where.
    press_and_see(d, "Not now", "confirm_link");
    EXPECT_TRUE(d.wait_js("main", heading_is("Where is your Tolvey?"))) << page_text(d);
    // "Connect" chooses the server (a first choice: no restart) and shows it.
    d.state->set_screen(screens::Confirm{address, "Development Tolvey", std::nullopt});
    ASSERT_TRUE(d.wait_js("main", heading_is("Connect to Development Tolvey?")));
    press_and_see(d, "Connect", "confirm_link");
    EXPECT_TRUE(wait_until([&] { return d.url("main") == address + "/"; }, kPageLimit)) << d.url("main");
    EXPECT_EQ(d.state->server_address(), address);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(folders.log().find("restarting"), std::string::npos);
}

TEST(ScreensTest, UnreachableScreenFromAFailedReachAndItsButtons) {
  RunFolders folders;
  const std::string nobody = "http://127.0.0.1:" + std::to_string(closed_port());
  folders.name_server(nobody);
  const std::string words = "Can't reach your Tolvey at " + nobody + ". Agents already working carry on.";

  const int code = run_desktop(folders, [&](Driver& d) {
    ASSERT_TRUE(d.wait_js("main", heading_is("Can't reach your Tolvey"))) << page_text(d);
    EXPECT_EQ(lines(d), Json::array({words}));
    EXPECT_EQ(buttons(d), Json::array({"Change server…", "Try again"}));
    ASSERT_TRUE(d.wait_js("main", "return document.querySelectorAll('.bar .caption').length === 3;"));
    EXPECT_TRUE(d.snapshot("main", "unreachable").ok());

    // Try again reaches the server once more.
    const std::string failed = "server: " + nobody + ": Nothing";
    auto reaches = [&] {
      const std::string log = folders.log();
      int n = 0;
      for (auto at = log.find(failed); at != std::string::npos; at = log.find(failed, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(reaches(), 1);
    press_and_see(d, "Try again", "try_again");
    EXPECT_TRUE(wait_until([&] { return reaches() == 2; }, kPageLimit)) << folders.log();

    // Change server… opens where with the chosen address and a Cancel, which
    // goes back to the chosen server.
    press_and_see(d, "Change server…", "change_server");
    ASSERT_TRUE(d.wait_js("main", heading_is("Where is your Tolvey?"))) << page_text(d);
    EXPECT_TRUE(d.wait_js("main", "return document.querySelector('input[name=address]').value === " +
                                      js_text(nobody) + ";"));
    EXPECT_EQ(buttons(d), Json::array({"Cancel", "Continue"}));
    EXPECT_TRUE(d.snapshot("main", "where-changing").ok());
    press_and_see(d, "Cancel", "try_again");
    EXPECT_TRUE(d.wait_js("main", heading_is("Can't reach your Tolvey"))) << page_text(d);
    EXPECT_TRUE(wait_until([&] { return reaches() == 3; }, kPageLimit));
  });
  EXPECT_EQ(code, 0);
}

// A page the main window may show (the server's API origin) that is not the
// server's own page gets nothing past the permission check: not the own
// screens' commands, not the server page's.
TEST(ScreensTest, PageOfAnotherOriginInTheMainWindowIsRefused) {
  RunFolders folders;
  TestServer other;
  ASSERT_TRUE(other.ok());
  other.route("/other.html", Route{.headers = {{"Content-Type", "text/html; charset=utf-8"}},
                                   .body = "<!doctype html><title>Other</title><p>another origin</p>"});
  TestServer server;
  ASSERT_TRUE(server.ok());
  serve_dev_site(server, dev_site());
  // The description names the other origin as the server's API.
  Json description = Json::parse(dev_description(dev_site(), server.address()));
  description["api"] = other.address();
  server.route("/tolvey-app.json", Route{.headers = {{"Content-Type", "application/json"}}, .body = description.dump()});
  folders.name_server(server.address());

  const int code = run_desktop(folders, [&](Driver& d) {
    ASSERT_TRUE(wait_until([&] { return d.url("main") == server.address() + "/"; }, kPageLimit)) << d.url("main");
    ASSERT_TRUE(d.wait_js("main", "return document.title === 'Development Tolvey';"));
    // The server's page itself passes.
    auto info = d.js("main", "return await window.__TOLVEY_BRIDGE__.invoke('app_info');");
    ASSERT_TRUE(info.ok()) << info.error();

    ASSERT_TRUE(d.js("main", "location.href = " + js_text(other.address() + "/other.html") + "; return true;").ok());
    ASSERT_TRUE(wait_until([&] { return d.url("main") == other.address() + "/other.html"; }, kPageLimit))
        << d.url("main");
    ASSERT_TRUE(d.wait_js("main", "return document.title === 'Other';"));
    auto refused = d.js("main", R"(const out = {};
for (const cmd of ['app_info', 'screen_state', 'quit_app', 'set_count', 'plugin:event|listen']) {
  try { await window.__TOLVEY_BRIDGE__.invoke(cmd, {}); out[cmd] = 'passed'; } catch (e) { out[cmd] = e; }
}
return out;)");
    ASSERT_TRUE(refused.ok()) << refused.error();
    EXPECT_EQ(*refused, Json({{"app_info", "Command app_info not allowed by ACL"},
                              {"screen_state", "Command screen_state not allowed by ACL"},
                              {"quit_app", "Command quit_app not allowed by ACL"},
                              {"set_count", "Command set_count not allowed by ACL"},
                              {"plugin:event|listen", "Command plugin:event|listen not allowed by ACL"}}));
    for (const auto& call : d.seen()) {
      if (call.url.starts_with(other.address())) {
        EXPECT_FALSE(call.allowed) << call.command;
      }
    }
    EXPECT_EQ(d.count("main", "quit_app", false), 1);
    EXPECT_FALSE(d.state->quitting.load());
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace tolvey::e2e
