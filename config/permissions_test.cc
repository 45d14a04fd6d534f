/*
 * Tests the permission tables built from the program's manifests and capabilities. It checks the
 * order and contents of the program's own manifest and the two capability lists, and the check's
 * answers over a table of windows, pages and commands before and after the server-page capability
 * is added. It also covers URL pattern matching, deny precedence, window wildcards, refusal of bad
 * capabilities, and allow_server_page, including racing callers. Most tests start from builtin(),
 * which holds only the own-screens capability, and grow it through add_capability.
 */
#include "config/permissions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/capabilities.h"
#include "config/command_manifest.h"

namespace tolvey {
namespace {

constexpr const char* kServer = "https://tolvey.example:8443";
constexpr const char* kLocalPage = "tolvey://localhost/index.html";
// The query and fragment are cut off before matching, so this still matches the pattern built from
// kServer.
constexpr const char* kServerPage = "https://tolvey.example:8443/inbox?x=1#top";
// Its authority differs from kServer's, so no remote entry built from kServer ever matches it.
constexpr const char* kOtherPage = "https://elsewhere.example/";

// A failed create is recorded through EXPECT_TRUE with the error text, so a broken own-screens
// list shows up in every test that uses this.
std::unique_ptr<Permissions> builtin() {
  auto p = Permissions::create(builtin_manifests(), {own_screens_capability()});
  EXPECT_TRUE(p.ok()) << p.error();
  return std::move(p).value();
}

// Byte order puts every "allow-" before every "deny-", so the 72 permissions split into allows at
// indices 0 to 35 and denies from 36 on.
TEST(CommandManifest, HoldsAllowThenDenyInByteOrder) {
  PermissionManifest m = app_manifest();
  EXPECT_EQ(m.key, "__app-acl__");
  EXPECT_FALSE(m.default_set.has_value());
  ASSERT_EQ(m.permissions.size(), 72u);
  std::vector<std::string> ids;
  for (const auto& p : m.permissions) ids.push_back(p.identifier);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(ids[0], "allow-add-computer-start");
  EXPECT_EQ(ids[35], "allow-which-computer");
  EXPECT_EQ(ids[36], "deny-add-computer-start");
  auto pos = [&](const std::string& id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
  // In byte order "-" sorts before letters and a prefix sorts before its extensions, and these two
  // pairs check each rule.
  EXPECT_LT(pos("allow-take-problems"), pos("allow-takeover-accept"));
  EXPECT_LT(pos("allow-voice-download"), pos("allow-voice-download-cancel"));

  // For this command, its allow permission names only it and its deny permission names only it.
  const Permission& p = m.permissions[pos("allow-voice-download-cancel")];
  EXPECT_EQ(p.allow, std::vector<std::string>{"voice_download_cancel"});
  EXPECT_TRUE(p.deny.empty());
  const Permission& d = m.permissions[pos("deny-voice-download-cancel")];
  EXPECT_EQ(d.deny, std::vector<std::string>{"voice_download_cancel"});
  EXPECT_TRUE(d.allow.empty());
}

// Each command has exactly one entry, local and for "main" alone, because only the own-screens
// capability has been added.
TEST(OwnScreens, ResolvesToThe47Commands) {
  auto perms = builtin();
  std::set<std::string> names;
  for (const auto& [cmd, entries] : perms->allowed()) {
    names.insert(cmd);
    ASSERT_EQ(entries.size(), 1u) << cmd;
    EXPECT_TRUE(entries[0].local);
    EXPECT_EQ(entries[0].windows, std::vector<std::string>{"main"});
  }
  std::set<std::string> want = {
      "app_info", "change_server", "confirm_link", "connect_server", "quit_app", "screen_state",
      "takeover_accept", "takeover_keep", "try_again", "update_later", "update_restart",
      "update_retry", "update_state", "plugin:event|listen", "plugin:event|unlisten"};
  for (const char* w :
       {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position",
        "get_all_windows", "inner_position", "inner_size", "internal_toggle_maximize",
        "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
        "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
        "is_resizable", "is_visible", "minimize", "monitor_from_point", "outer_position",
        "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "start_dragging",
        "theme", "title", "toggle_maximize"})
    want.insert(std::string("plugin:window|") + w);
  // The 15 named above plus 32 window commands.
  EXPECT_EQ(want.size(), 47u);
  EXPECT_EQ(names, want);
}

TEST(ServerPage, NamesItsWindowsPatternAnd35Permissions) {
  Capability c = server_page_capability(kServer);
  EXPECT_EQ(c.identifier, "server-page");
  EXPECT_TRUE(c.local);
  EXPECT_EQ(c.windows, (std::vector<std::string>{"main", "meters"}));
  EXPECT_EQ(c.remote_urls, std::vector<std::string>{std::string(kServer) + "/*"});
  ASSERT_EQ(c.permissions.size(), 35u);
  EXPECT_EQ(c.permissions.front(), "core:event:allow-listen");
  EXPECT_EQ(c.permissions.back(), "allow-report-build");
}

// Every command is granted by at least one list; 8 by the own screens alone,
// 23 by "server-page" alone, 5 by both.
TEST(ServerPage, ListsCoverEveryCommand) {
  std::set<std::string> own, server;
  for (const auto& p : own_screens_capability().permissions) own.insert(p);
  for (const auto& p : server_page_capability(kServer).permissions) server.insert(p);
  int own_only = 0, server_only = 0, both = 0;
  for (std::string_view c : app_command_names()) {
    // Capability lists hold permission identifiers, so each command name is turned into its allow
    // identifier before lookup.
    bool o = own.count(allow_identifier(c)), s = server.count(allow_identifier(c));
    EXPECT_TRUE(o || s) << c;
    own_only += o && !s;
    server_only += s && !o;
    both += o && s;
  }
  EXPECT_EQ(own_only, 8);
  EXPECT_EQ(server_only, 23);
  EXPECT_EQ(both, 5);
}

enum Page { kLocal, kServerSite, kOther };
enum Want { kRefused, kAllowed };

// One row is checked twice, at stage 0 against before and at stage 1 against after.
struct Case {
  const char* window;
  Page page;
  const char* command;
  Want before;  // with the own-screens list alone
  Want after;   // once "server-page" is added
};

// Only kLocal sets is_local; kServerSite and kOtherPage are remote and differ in whether the
// server's pattern matches their address.
CallOrigin origin_of_case(const Case& c) {
  switch (c.page) {
    case kLocal: return {c.window, kLocalPage, true};
    case kServerSite: return {c.window, kServerPage, false};
    case kOther: return {c.window, kOtherPage, false};
  }
  // Reached only for a value outside the three enumerators.
  return {};
}

// "mainx" fails against "main" because the glob must consume the whole label, and "App_Info" fails
// because lookup is case-sensitive. Remote server pages gain only what server-page grants, and
// kOther matches nothing at either stage.
const Case kCases[] = {
    // The local screens in "main".
    {"main", kLocal, "app_info", kAllowed, kAllowed},
    {"main", kLocal, "screen_state", kAllowed, kAllowed},
    {"main", kLocal, "connect_server", kAllowed, kAllowed},
    {"main", kLocal, "quit_app", kAllowed, kAllowed},
    {"main", kLocal, "update_state", kAllowed, kAllowed},
    {"main", kLocal, "takeover_accept", kAllowed, kAllowed},
    {"main", kLocal, "voice_start", kRefused, kAllowed},  // the handler refuses it later
    {"main", kLocal, "set_count", kRefused, kAllowed},
    {"main", kLocal, "plugin:event|listen", kAllowed, kAllowed},
    {"main", kLocal, "plugin:event|emit", kRefused, kRefused},
    {"main", kLocal, "plugin:window|close", kAllowed, kAllowed},
    {"main", kLocal, "plugin:window|start_dragging", kAllowed, kAllowed},
    {"main", kLocal, "plugin:window|internal_toggle_maximize", kAllowed, kAllowed},
    {"main", kLocal, "plugin:window|is_maximized", kAllowed, kAllowed},
    {"main", kLocal, "plugin:window|set_title", kRefused, kRefused},
    {"main", kLocal, "plugin:window|show", kRefused, kRefused},
    {"main", kLocal, "plugin:autostart|enable", kRefused, kRefused},
    {"main", kLocal, "plugin:deep-link|get_current", kRefused, kRefused},
    {"main", kLocal, "plugin:dialog|open", kRefused, kRefused},
    {"main", kLocal, "plugin:opener|open_url", kRefused, kRefused},
    {"main", kLocal, "plugin:updater|check", kRefused, kRefused},
    {"main", kLocal, "no_such_command", kRefused, kRefused},
    {"main", kLocal, "App_Info", kRefused, kRefused},
    {"main", kLocal, "", kRefused, kRefused},
    // The local screens in another window.
    {"meters", kLocal, "app_info", kRefused, kAllowed},
    {"meters", kLocal, "screen_state", kRefused, kRefused},
    {"meters", kLocal, "voice_status", kRefused, kAllowed},
    {"other", kLocal, "app_info", kRefused, kRefused},
    {"mainx", kLocal, "app_info", kRefused, kRefused},
    // The server's page.
    {"main", kServerSite, "app_info", kRefused, kAllowed},
    {"main", kServerSite, "voice_start", kRefused, kAllowed},
    {"main", kServerSite, "set_count", kRefused, kAllowed},
    {"main", kServerSite, "screen_state", kRefused, kRefused},
    {"main", kServerSite, "connect_server", kRefused, kRefused},
    {"main", kServerSite, "quit_app", kRefused, kRefused},
    {"main", kServerSite, "takeover_keep", kRefused, kRefused},
    {"main", kServerSite, "plugin:event|listen", kRefused, kAllowed},
    {"main", kServerSite, "plugin:window|minimize", kRefused, kAllowed},
    {"main", kServerSite, "plugin:opener|open_url", kRefused, kRefused},
    {"meters", kServerSite, "meters_pin", kRefused, kAllowed},
    {"meters", kServerSite, "plugin:event|unlisten", kRefused, kAllowed},
    {"meters", kServerSite, "change_server", kRefused, kRefused},
    {"other", kServerSite, "app_info", kRefused, kRefused},
    // A page of any other origin, in any window.
    {"main", kOther, "app_info", kRefused, kRefused},
    {"main", kOther, "screen_state", kRefused, kRefused},
    {"main", kOther, "plugin:event|listen", kRefused, kRefused},
    {"meters", kOther, "voice_start", kRefused, kRefused},
};

// Stage 1 adds server-page to the same object, so it also checks that adding keeps every earlier
// grant and refusal.
TEST(PermissionCheck, TableBeforeAndAfterServerPage) {
  auto perms = builtin();
  for (int stage = 0; stage < 2; ++stage) {
    if (stage == 1) {
      ASSERT_TRUE(perms->add_capability(server_page_capability(kServer)).ok());
    }
    for (const Case& c : kCases) {
      Want want = stage == 0 ? c.before : c.after;
      Status s = check_command(*perms, origin_of_case(c), c.command);
      EXPECT_EQ(s.ok(), want == kAllowed)
          << (stage ? "after" : "before") << ": " << c.window << " page " << c.page << " "
          << c.command;
      // Unknown, ungranted and denied commands all get the same message.
      if (!s) {
        EXPECT_EQ(s.error(), "Command " + std::string(c.command) + " not allowed by ACL");
      }
    }
  }
}

TEST(PermissionCheck, RemotePatternWantsTheExactOrigin) {
  auto perms = builtin();
  ASSERT_TRUE(perms->add_capability(server_page_capability("http://tolvey.example")).ok());
  // Scheme and host are matched case-insensitively with the path free. A different scheme, a port,
  // a longer host, the host only in the path, any "@", or a backslash before "@" all fail, as do
  // an address without a scheme and an empty one.
  struct { const char* address; bool allowed; } cases[] = {
      {"http://tolvey.example/", true},
      {"http://tolvey.example", true},
      {"http://tolvey.example/a/b?c=d#e", true},
      {"HTTP://Tolvey.Example/x", true},
      {"https://tolvey.example/", false},
      {"http://tolvey.example:8080/", false},
      {"http://tolvey.example.evil.example/", false},
      {"http://evil.example/tolvey.example/", false},
      {"http://tolvey.example@evil.example/", false},
      {"http://user@tolvey.example/", false},
      {"http://tolvey.example\\@evil.example/", false},
      {"tolvey.example/", false},
      {"", false},
  };
  for (const auto& c : cases) {
    Status s = perms->check({"main", c.address, false}, "voice_status");
    EXPECT_EQ(s.ok(), c.allowed) << c.address;
  }
}

// deny-app-info resolves from the program's manifest; its local "main" deny entry overrides
// own-screens' allow for app_info only.
TEST(PermissionCheck, DenyingEntryWins) {
  auto perms = builtin();
  Capability deny{"deny-info", "", true, {"main"}, {}, {"deny-app-info"}};
  ASSERT_TRUE(perms->add_capability(deny).ok());
  EXPECT_FALSE(perms->check({"main", kLocalPage, true}, "app_info").ok());
  EXPECT_TRUE(perms->check({"main", kLocalPage, true}, "screen_state").ok());
}

// "meter*" matches "meters" but not "main", so the grant reaches only the first window.
TEST(PermissionCheck, WindowPatternsTakeWildcards) {
  auto perms = builtin();
  Capability c{"any-window", "", true, {"meter*"}, {}, {"allow-voice-status"}};
  ASSERT_TRUE(perms->add_capability(c).ok());
  EXPECT_TRUE(perms->check({"meters", kLocalPage, true}, "voice_status").ok());
  EXPECT_FALSE(perms->check({"main", kLocalPage, true}, "voice_status").ok());
}

// Every bad capability fails in resolve before the tables are touched, so allowed() keeps its size
// and the server page stays refused.
TEST(AddCapability, RefusesWhatDoesNotResolveAndChangesNothing) {
  auto perms = builtin();
  auto before = perms->allowed();
  Capability misspelt = server_page_capability(kServer);
  misspelt.permissions.push_back("allow-voice-strat");
  EXPECT_EQ(perms->add_capability(misspelt).error(), "Permission allow-voice-strat not found.");
  // The key "core:tray" names no manifest.
  Capability unknown_area{"x", "", true, {"main"}, {}, {"core:tray:default"}};
  EXPECT_EQ(perms->add_capability(unknown_area).error(), "Permission core:tray:default not found.");
  // The bare "default" goes to the program's manifest, which has no default set.
  Capability no_default{"y", "", true, {"main"}, {}, {"default"}};
  EXPECT_FALSE(perms->add_capability(no_default).ok());
  Capability bad_url = server_page_capability("");
  EXPECT_EQ(perms->add_capability(bad_url).error(), "/* is not a URL pattern.");
  Capability no_window{"z", "", true, {}, {}, {"allow-app-info"}};
  EXPECT_FALSE(perms->add_capability(no_window).ok());
  // Not local and without remote patterns, it reaches no page.
  Capability no_page{"w", "", false, {"main"}, {}, {"allow-app-info"}};
  EXPECT_FALSE(perms->add_capability(no_page).ok());
  EXPECT_EQ(perms->allowed().size(), before.size());
  EXPECT_FALSE(perms->check({"main", kServerPage, false}, "voice_status").ok());

  ASSERT_TRUE(perms->add_capability(server_page_capability(kServer)).ok());
  // After one success, the same identifier is refused.
  EXPECT_EQ(perms->add_capability(server_page_capability(kServer)).error(),
            "Capability server-page is already in place.");
}

// The second call, with the flag already set, neither logs nor adds; the remote grant then reaches
// "meters" on the server page.
TEST(AllowServerPage, AddsOnceAndLogs) {
  auto perms = builtin();
  std::atomic<bool> allowed{false};
  std::vector<std::string> lines;
  LogFn log = [&](std::string_view s) { lines.emplace_back(s); };
  allow_server_page(*perms, allowed, kServer, log);
  allow_server_page(*perms, allowed, kServer, log);
  EXPECT_TRUE(allowed.load());
  EXPECT_EQ(lines, std::vector<std::string>{"bridge: allowed for https://tolvey.example:8443"});
  EXPECT_TRUE(perms->check({"meters", kServerPage, false}, "voice_status").ok());
}

// After a failure the flag reads false again and the log carries the error text, so a later call
// with a good origin succeeds.
TEST(AllowServerPage, FailureClearsTheFlagSoTheNextCallTriesAgain) {
  auto perms = builtin();
  std::atomic<bool> allowed{false};
  std::vector<std::string> lines;
  LogFn log = [&](std::string_view s) { lines.emplace_back(s); };
  allow_server_page(*perms, allowed, "", log);
  EXPECT_FALSE(allowed.load());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "bridge: could not allow : /* is not a URL pattern.");
  allow_server_page(*perms, allowed, kServer, log);
  EXPECT_TRUE(allowed.load());
  EXPECT_EQ(lines.back(), "bridge: allowed for https://tolvey.example:8443");
}

// Eight threads add at once while also checking. A single log line, and voice_status holding 2
// entries rather than 4 or more, show that the capability went in once.
TEST(AllowServerPage, RacingCallersAddItOnce) {
  auto perms = builtin();
  std::atomic<bool> allowed{false};
  std::atomic<int> logged{0};
  LogFn log = [&](std::string_view) { ++logged; };
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&] {
      allow_server_page(*perms, allowed, kServer, log);
      (void)perms->check({"main", kServerPage, false}, "app_info");
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(logged.load(), 1);
  EXPECT_EQ(perms->allowed().at("voice_status").size(), 2u);  // local + remote entry
}

}  // namespace
}  // namespace tolvey
