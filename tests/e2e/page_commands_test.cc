// The server page's terminal command in the real program: the development
// server's page opens a terminal in a repository's folder through its button
// (the helper is the fake one, the terminal a recording launcher), while a
// page of another origin in the main window and a frame of another origin
// inside the server's page cannot.
#include <algorithm>

#include <gtest/gtest.h>

#include "common/fileio.h"
#include "common/test_dir.h"
#include "platform/fake/recording_launcher.h"
#include "tests/e2e/desktop_run.h"
#include "tools/devserver/dev_site.h"

namespace tolvey::e2e {
namespace {

// Tries every way a frame has to reach the program, then tells its parent
// what came of each. Only the last message is meant for the parent's page.
constexpr const char* kFrame = R"(<!doctype html><title>Frame</title><script>
(async () => {
  const args = JSON.stringify({ key: 'frame-repo' });
  const out = {};
  const bridge = window.__TOLVEY_BRIDGE__;
  if (!bridge) out.bridge = 'none';
  else try { await bridge.invoke('trust_folder', { key: 'frame-repo' }); out.bridge = 'passed'; } catch (e) { out.bridge = String(e); }
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tolvey;
  if (!handler) out.handler = 'none';
  else try {
    const reply = JSON.parse(await handler.postMessage(JSON.stringify({ cmd: 'trust_folder', args, raw: false })));
    out.handler = 'error' in reply ? String(reply.error) : 'passed';
  } catch (e) { out.handler = String(e); }
  parent.postMessage({ __tolveyBridge: 'call', cmd: 'trust_folder', args, raw: false, id: 7 }, '*');
  parent.postMessage({ frameDone: out }, '*');
})();
</script>)";

// The repository keys the fake helper was asked for.
std::vector<std::string> asked_keys(const RunFolders& folders) {
  std::vector<std::string> keys;
  const auto text = read_file(folders.home / "fake-helper-received.jsonl").value_or("");
  std::size_t at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    const Json record = Json::parse(text.substr(at, end - at), nullptr, false);
    if (!record.is_object() || !record["line"].is_string()) continue;
    const Json line = Json::parse(record["line"].get<std::string>(), nullptr, false);
    if (line.is_object() && line.value("cmd", "") == "folder") keys.push_back(line.value("key", ""));
  }
  return keys;
}

TEST(PageCommandsTest, OnlyTheServersOwnPageOpensATerminal) {
  RunFolders folders;
  TestServer other;
  ASSERT_TRUE(other.ok());
  const Route html{.headers = {{"Content-Type", "text/html; charset=utf-8"}}};
  Route frame = html, page = html;
  frame.body = kFrame;
  page.body = "<!doctype html><title>Other</title><p>another origin</p>";
  other.route("/frame.html", frame);
  other.route("/other.html", page);
  TestServer server;
  ASSERT_TRUE(server.ok());
  DevSiteOptions site;
  site.site = source_dir() / "tools/devserver/site";
  serve_dev_site(server, site);
  // The other origin is the server's API, so the main window may show it.
  Json description = Json::parse(dev_description(site, server.address()));
  description["api"] = other.address();
  server.route("/tolvey-app.json", Route{.headers = {{"Content-Type", "application/json"}}, .body = description.dump()});
  folders.name_server(server.address());
  write_text(folders.root / "bin" / "xterm", "#!/bin/sh\n");
  fs::permissions(folders.root / "bin" / "xterm", fs::perms::owner_all);
  auto launcher = std::make_shared<platform::fake::RecordingLauncher>();
  const fs::path demo_repo = folders.home / "repos" / "demo-repo";

  const int code = run_desktop(folders, [&](Driver& d) {
    d.state->page_services.launcher = launcher;
    d.state->page_services.terminal_lookup = platform::TerminalLookup{(folders.root / "bin").string(), std::nullopt};
    ASSERT_TRUE(wait_until([&] { return d.url("main") == server.address() + "/"; }, kPageLimit)) << d.url("main");
    ASSERT_TRUE(d.wait_js("main", "return document.title === 'Development Tolvey';"));
    ASSERT_TRUE(wait_until([&] { return helper_state_snapshot(*d.state).state == "running"; }, kPageLimit));

    // A frame of another origin inside the server's page.
    ASSERT_TRUE(d.js("main", R"(window.__frameDone = null;
window.addEventListener('message', (e) => { if (e.data && e.data.frameDone) window.__frameDone = e.data.frameDone; });
const f = document.createElement('iframe');
f.src = )" + js_text(other.address() + "/frame.html") + R"(;
document.body.append(f);
return true;)")
                    .ok());
    ASSERT_TRUE(d.wait_js("main", "return window.__frameDone !== null;"));
    const auto from_frame = d.js("main", "return window.__frameDone;");
    ASSERT_TRUE(from_frame.ok()) << from_frame.error();
    EXPECT_NE((*from_frame)["bridge"], "passed") << from_frame->dump();
    EXPECT_NE((*from_frame)["handler"], "passed") << from_frame->dump();

    // The server's own page, through its button.
    ASSERT_TRUE(d.press("main", "Open a terminal").ok());
    ASSERT_TRUE(wait_until([&] { return !launcher->launches().empty(); }, kPageLimit));
    EXPECT_TRUE(d.wait_js("main", "return document.getElementById('helper-reply').textContent === "
                                  "'Opened a terminal in the folder of demo-repo.';"));

    // A page of another origin in the main window.
    ASSERT_TRUE(d.js("main", "location.href = " + js_text(other.address() + "/other.html") + "; return true;").ok());
    ASSERT_TRUE(wait_until([&] { return d.url("main") == other.address() + "/other.html"; }, kPageLimit));
    ASSERT_TRUE(d.wait_js("main", "return document.title === 'Other';"));
    auto refused = d.js("main", R"(try { await window.__TOLVEY_BRIDGE__.invoke('trust_folder', { key: 'other-repo' }); return 'passed'; }
catch (e) { return String(e); })");
    ASSERT_TRUE(refused.ok()) << refused.error();
    EXPECT_EQ(*refused, "Command trust_folder not allowed by ACL");

    const auto launches = launcher->launches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].program, folders.root / "bin" / "xterm");
    EXPECT_EQ(launches[0].working_folder, demo_repo);
    EXPECT_EQ(asked_keys(folders), std::vector<std::string>{"demo-repo"});
    EXPECT_EQ(d.count("main", "trust_folder"), 1);
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(fs::is_directory(demo_repo));
}

}  // namespace
}  // namespace tolvey::e2e
