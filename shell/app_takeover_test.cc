// Taking over from another helper, and trying again on the takeover screen:
// the app's helper (the fake helper beside the program, a real child) is
// brought to the server's build first.
#include <thread>

#include "common/fileio.h"
#include "server/keeper_events.h"
#include "shell/app_test_fixture.h"
#include "shell/windows.h"

namespace tolvey::apptest {
namespace {

constexpr const char* kBuiltin = "0.1.2 (2026-01-01, fake123)";

int retries_received(const AppFixture& f) {
  const auto text = read_file(f.home / "fake-helper-received.jsonl").value_or("");
  int n = 0;
  for (std::size_t at = 0; (at = text.find(R"(\"cmd\":\"retry\")", at)) != std::string::npos; ++at) ++n;
  return n;
}

// A Tolvey whose description offers `helper` (JSON text of "app" "helper").
struct OfferingTolvey {
  explicit OfferingTolvey(const std::string& helper) {
    server.route("/tolvey-app.json",
                 {.body = R"({"tolvey":1,"name":"T","web":"w","api":"a","anonKey":"k","app":{"helper":)" + helper + "}}"});
    server.route("/app/helper.tar.gz", {.body = "not even an archive"});
  }
  TestServer server;
};

// The app's helper reports "busy": the takeover screen is shown.
struct BusyApp {
  AppFixture f{{.helper_beside = true}};
  AppState& s;
  explicit BusyApp(const std::optional<std::string>& server) : s(init(server)) {}
  AppState& init(const std::optional<std::string>& server) {
    {
      std::lock_guard lock(last_helper_state().mu);
      last_helper_state().state.clear();
    }
    write_text(f.home / "fake-helper.json", R"({"busyPid":4242})");
    AppState& state = f.make_state();
    if (server) f.choose_server(*server);
    ensure_main_window(state);
    follow_store().mark_checked();
    start_app_keeper(state);
    f.track_keeper();
    EXPECT_TRUE(pump_until(f, [&] { return f.screen()["screen"] == "takeover"; }));
    f.load("main", f.local_page());
    return state;
  }
};

TEST(AppTakeoverTest, AcceptAndTryAgainBringTheHelperUpThenAskItToRetry) {
  // The server offers the built-in build: nothing to fetch, nothing to restart.
  OfferingTolvey tolvey(std::string(R"({"build":")") + kBuiltin + "\"}");
  BusyApp app(tolvey.server.address());
  app.f.set_prefs([](Prefs& p) { p.keep_service = true; });
  EXPECT_EQ(app.f.call("main", "takeover_accept"), Json({{"value", nullptr}}));
  EXPECT_TRUE(app.f.logged("takeover: the person chose to take over (terminal)"));
  EXPECT_TRUE(app.f.logged("takeover: starting the app's helper"));
  EXPECT_FALSE(app.f.prefs().keep_service);
  EXPECT_EQ(follow_store().globals().server_build, kBuiltin);
  ASSERT_TRUE(pump_until(app.f, [&] { return retries_received(app.f) == 1; }));
  EXPECT_EQ(app.f.screen()["screen"], "takeover");  // until the helper reports "running"

  // Trying again does the same checks, then asks again.
  EXPECT_EQ(app.f.call("main", "try_again"), Json({{"value", nullptr}}));
  ASSERT_TRUE(pump_until(app.f, [&] { return retries_received(app.f) == 2; }));
}

TEST(AppTakeoverTest, AcceptAnywhereElseDoesNothing) {
  BusyApp app(std::nullopt);
  app.s.set_screen(screens::Where{});
  app.f.set_prefs([](Prefs& p) { p.keep_service = true; });
  EXPECT_EQ(app.f.call("main", "takeover_accept"), Json({{"value", nullptr}}));
  EXPECT_FALSE(app.f.logged("takeover: the person chose to take over (terminal)"));
  EXPECT_TRUE(app.f.prefs().keep_service);
}

// The server names a newer build whose archive this app cannot use: both
// commands leave the takeover screen showing why, and nothing is taken over.
TEST(AppTakeoverTest, AcceptAndTryAgainShowWhyTheServersBuildIsOutOfReach) {
  OfferingTolvey tolvey(R"x({"build":"0.2.0 (2030-01-01, newer00)","linux":{"url":"/app/helper.tar.gz","signature":"QR=="}})x");
  BusyApp app(tolvey.server.address());
  app.f.set_prefs([](Prefs& p) { p.keep_service = true; });
  const std::string why = std::string("This app's helper ") + kBuiltin +
                          " is older than your server's, 0.2.0 (2030-01-01, newer00), and the app cannot get your "
                          "server's yet. The helper's signature is not base64. Nothing was taken over.";
  for (const char* command : {"takeover_accept", "try_again"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(app.f.call("main", command), Json({{"error", why}}));
    EXPECT_EQ(app.f.screen(), Json({{"screen", "takeover"}, {"kind", "terminal"}, {"system", "linux"}, {"error", why}}));
  }
  EXPECT_TRUE(app.f.prefs().keep_service);
  EXPECT_FALSE(app.f.logged("takeover: starting the app's helper"));
  EXPECT_EQ(retries_received(app.f), 0);
  EXPECT_TRUE(app.f.logged("follow: the server's helper 0.2.0 (2030-01-01, newer00): the helper's signature is not base64."));
}

}  // namespace
}  // namespace tolvey::apptest
