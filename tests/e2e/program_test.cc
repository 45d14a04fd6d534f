// The program's main road, end to end on the test's X display: it reaches
// the development server, shows its page, keeps the helper running, and ends
// with 0 and no helper left, whether a signal or its own screens end it.
#include <signal.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "tests/e2e/desktop_run.h"
#include "tools/devserver/dev_site.h"

namespace tolvey::e2e {
namespace {

bool asked_for(const TestServer& server, std::string_view path) {
  const auto requests = server.requests();
  return std::any_of(requests.begin(), requests.end(), [&](const Request& r) { return r.path == path; });
}

std::string asked(const TestServer& server) {
  std::string out = "asked:";
  for (const auto& r : server.requests()) out += " " + r.method + " " + r.target;
  return out;
}

DevSiteOptions dev_site() {
  DevSiteOptions o;
  o.site = source_dir() / "tools/devserver/site";
  return o;
}

// The real program, as the README runs it: the helper's config.json names
// the development server; log-out (SIGTERM) or Ctrl+C (SIGINT) ends it.
class ProgramSignalTest : public ::testing::TestWithParam<int> {};

TEST_P(ProgramSignalTest, ShowsTheDevServerAndEndsWith0) {
  RunFolders folders;
  TestServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  serve_dev_site(server, dev_site());
  folders.name_server(server.address());

  Program program(build_dir() / "tolvey_desktop", {}, folders.env());
  ASSERT_GT(program.pid(), 0);
  // Both lines, unless the program ends first (no display, say).
  auto logged = [&](const std::string& line) {
    return wait_until([&] { return folders.log().find(line) != std::string::npos || program.ended(); },
                      kPageLimit) &&
           folders.log().find(line) != std::string::npos;
  };
  ASSERT_TRUE(logged("start: reached " + server.address() + ": showing its page")) << folders.log();
  ASSERT_TRUE(logged("helper: running")) << folders.log();
  // The page is shown: the web view fetched the page and its script.
  EXPECT_TRUE(wait_until([&] { return asked_for(server, "/") && asked_for(server, "/demo.js"); }, kPageLimit))
      << asked(server);

  const auto helpers = folders.helper_pids();
  ASSERT_EQ(helpers.size(), 1u) << folders.log();
  EXPECT_TRUE(process_runs(helpers[0]));

  ASSERT_EQ(kill(program.pid(), GetParam()), 0);
  EXPECT_EQ(program.wait_exit(kQuitLimit), 0) << folders.log();
  EXPECT_TRUE(wait_until([&] { return !process_runs(helpers[0]); }, 10s)) << "the helper still runs";
  // Stopped by its protocol, not left behind or killed.
  const std::string log = folders.log();
  EXPECT_NE(log.find("keeper: the helper ended (exit code: 0)"), std::string::npos) << log;
  EXPECT_NE(log.find("helper: stopped"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignalTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return std::string(info.param == SIGTERM ? "Sigterm" : "Sigint"); });

// `quit_app` from the local screens. The program carries no way for a test to
// run script in its pages, so this run assembles it in the test's process.
TEST(ProgramTest, QuitAppFromTheWhereScreenEndsWith0AndStopsTheHelper) {
  RunFolders folders;  // no server named: the "where" screen shows
  std::vector<pid_t> helpers;
  const int code = run_desktop(folders, [&](Driver& d) {
    ASSERT_TRUE(d.wait_js("main", "return document.querySelector('input[name=address]') !== null;"));
    ASSERT_TRUE(d.wait_log("helper: running")) << folders.log();
    helpers = folders.helper_pids();
    ASSERT_EQ(helpers.size(), 1u);
    EXPECT_TRUE(process_runs(helpers[0]));
    // Called from the page without waiting for the reply: the run ends, maybe
    // before this script's own answer is back, so that answer is not awaited.
    (void)d.js("main", "setTimeout(() => window.__TOLVEY_BRIDGE__.invoke('quit_app'), 0); return true;", 2s);
    ASSERT_TRUE(wait_until([&] { return d.state->quitting.load(); }, kQuitLimit));
  });
  EXPECT_EQ(code, 0);
  ASSERT_EQ(helpers.size(), 1u);
  EXPECT_TRUE(wait_until([&] { return !process_runs(helpers[0]); }, 10s)) << "the helper still runs";
  const std::string log = folders.log();
  EXPECT_NE(log.find("start: no server chosen yet: asking where Tolvey is"), std::string::npos) << log;
  EXPECT_NE(log.find("keeper: the helper ended (exit code: 0)"), std::string::npos) << log;
}

}  // namespace
}  // namespace tolvey::e2e
