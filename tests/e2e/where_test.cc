// The "where" screen, worked as a person would: click the field, type an
// address, press Continue (or Enter). A Tolvey there is probed and its page
// shown in the main window; an address where none answers leaves the screen
// with the error text.
#include <gtest/gtest.h>

#include "common/fileio.h"
#include "platform/gtk/page_probe.h"
#include "tests/e2e/desktop_run.h"
#include "tools/devserver/dev_site.h"

namespace tolvey::e2e {
namespace {

using platform::gtk::click_in_page;
using platform::gtk::type_in_page;

const char* const kFieldShown = "return document.querySelector('input[name=address]') !== null;";

// Clicks the address field, selects what it holds and types `text` over it;
// then Enter when `enter`.
void type_address(Driver& d, std::string_view text, bool enter = false) {
  auto at = d.js("main", R"(const i = document.querySelector('input[name=address]');
const r = i.getBoundingClientRect();
return { x: r.left + 10, y: r.top + r.height / 2 };)");
  ASSERT_TRUE(at.ok()) << at.error();
  ASSERT_TRUE(click_in_page(d.app, "main", (*at)["x"], (*at)["y"]).ok());
  ASSERT_TRUE(d.wait_js("main", "return document.activeElement?.name === 'address';", kPageLimit));
  ASSERT_TRUE(d.js("main", "document.activeElement.select(); return true;").ok());
  ASSERT_TRUE(type_in_page(d.app, "main", text).ok());
  ASSERT_TRUE(d.wait_js("main", "return document.activeElement.value === " + js_text(text) + ";", kPageLimit))
      << d.js("main", "return document.activeElement.value;").value_or("?");
  if (enter) {
    ASSERT_TRUE(type_in_page(d.app, "main", "\n").ok());
  }
}

std::string banner_is(std::string_view text) {
  return "return document.querySelector('.banner')?.textContent === " + js_text(text) + ";";
}

TEST(WhereTest, TypedAddressIsProbedAndItsPageShown) {
  RunFolders folders;
  TestServer server;
  ASSERT_TRUE(server.ok());
  DevSiteOptions site;
  site.site = source_dir() / "tools/devserver/site";
  serve_dev_site(server, site);
  const std::string address = server.address();  // "http://127.0.0.1:<port>"

  const int code = run_desktop(folders, [&](Driver& d) {
    ASSERT_TRUE(d.wait_js("main", kFieldShown)) << d.url("main");
    ASSERT_TRUE(d.snapshot("main", "where").ok());
    // Typed as people do, without the scheme.
    ASSERT_NO_FATAL_FAILURE(type_address(d, address.substr(7)));
    ASSERT_TRUE(d.press("main", "Continue").ok());

    ASSERT_TRUE(wait_until([&] { return d.url("main") == address + "/"; }, kPageLimit)) << d.url("main");
    EXPECT_TRUE(d.wait_js("main", "return document.title === 'Development Tolvey';"));
    // The server's own page reaches the program through its bridge.
    auto info = d.js("main", "return await window.__TOLVEY_BRIDGE__.invoke('app_info');");
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_EQ((*info)["server"], address);
    EXPECT_EQ((*info)["window"], "main");
    EXPECT_TRUE(d.snapshot("main", "server-page").ok());
    EXPECT_EQ(d.count("main", "connect_server"), 1);
    EXPECT_TRUE(std::holds_alternative<screens::Server>(d.state->screen.current()));
    EXPECT_EQ(d.state->server_address(), address);
  });
  EXPECT_EQ(code, 0);
  const std::string prefs = read_file(folders.data / "prefs.json").value_or("");
  EXPECT_NE(prefs.find("\"server\": \"" + address + "\""), std::string::npos) << prefs;
  const std::string log = folders.log();
  EXPECT_NE(log.find("start: reached " + address + ": showing its page"), std::string::npos) << log;
  EXPECT_EQ(log.find("restarting"), std::string::npos) << log;  // a first choice needs no restart
}

TEST(WhereTest, AddressWithoutATolveyShowsItsErrorOnTheScreen) {
  RunFolders folders;
  TestServer not_tolvey;  // answers 404 to everything
  ASSERT_TRUE(not_tolvey.ok());
  const std::string nobody = "http://127.0.0.1:" + std::to_string(closed_port());

  const int code = run_desktop(folders, [&](Driver& d) {
    ASSERT_TRUE(d.wait_js("main", kFieldShown));
    ASSERT_NO_FATAL_FAILURE(type_address(d, nobody + "/"));
    ASSERT_TRUE(d.press("main", "Continue").ok());
    EXPECT_TRUE(d.wait_js("main", banner_is("Nothing answered at " + nobody + ".")))
        << d.js("main", "return document.body.innerText;").value_or("?");
    EXPECT_TRUE(d.snapshot("main", "where-error").ok());

    // Enter in the field sends it too; the typed text stays after a failure.
    ASSERT_NO_FATAL_FAILURE(type_address(d, not_tolvey.address(), true));
    EXPECT_TRUE(d.wait_js("main", banner_is(not_tolvey.address() + " answered, but it is not a Tolvey.")))
        << d.js("main", "return document.body.innerText;").value_or("?");
    EXPECT_TRUE(d.js("main", "return document.activeElement.value;").value_or("") == not_tolvey.address());

    EXPECT_EQ(d.count("main", "connect_server"), 2);
    EXPECT_EQ(d.url("main"), "tolvey-app://localhost/index.html");
    EXPECT_TRUE(std::holds_alternative<screens::Where>(d.state->screen.current()));
    EXPECT_EQ(d.state->server_address(), std::nullopt);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(read_file(folders.data / "prefs.json").value_or("").find("\"server\": \"http"), std::string::npos);
}

}  // namespace
}  // namespace tolvey::e2e
