#include "follow/follow_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "common/fileio.h"
#include "common/test_dir.h"
#include "common/test_env.h"
#include "follow/ensure_helper.h"
#include "follow/follow_switch.h"
#include "follow/launch_plan.h"
#include "follow/minisign.h"
#include "server/keeper.h"
#include "tools/signing/archive_maker.h"
#include "tools/signing/signing.h"
#include "tools/testserver/test_server.h"

namespace tolvey {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kOld = "1.0.0 (2025-01-01, a0a0001)";
constexpr const char* kNew = "1.1.0 (2025-06-01, b0b0001)";

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
std::string b64(const std::string& s) { return encode_base64(bytes_of(s)); }

// A keeper as the follow code sees it: a scripted state and a count of the
// restarts asked for.
struct FakeKeeper {
  std::mutex mu;
  HelperState state;
  int restarts = 0;
  std::function<void(HelperState&)> on_restart;  // what a restart brings
  HelperControl control() {
    return {[this] {
              std::lock_guard lock(mu);
              return state;
            },
            [this] {
              std::lock_guard lock(mu);
              ++restarts;
              if (on_restart) on_restart(state);
            }};
  }
  void set(HelperState s) {
    std::lock_guard lock(mu);
    state = std::move(s);
  }
  int restart_count() {
    std::lock_guard lock(mu);
    return restarts;
  }
};

HelperState running(const char* build, std::uint32_t working = 0) {
  HelperState s;
  s.state = "running";
  s.build = build;
  s.working = working;
  return s;
}

class Follow : public ::testing::Test {
 protected:
  TestDir dir;
  FollowStore store;
  FakeClock clock;
  TestServer server;
  MinisignKeyFiles keys = generate_minisign_keys();
  FakeKeeper keeper;
  bool with_keeper = true;
  std::optional<std::string> address = server.address();
  std::mutex mu;
  std::vector<std::string> logs;
  std::vector<Json> published;
  FollowHost host;

  void SetUp() override {
    host.store = &store;
    host.home = dir / "home";
    host.update_key = b64(keys.public_file);
    host.shell.app_label = kOld;
    host.shell.running_build = [this] { return keeper.control().state().build; };
    host.shell.emit_follow = [this](const Json& v) {
      std::lock_guard lock(mu);
      published.push_back(v);
    };
    host.log = [this](std::string_view t) {
      std::lock_guard lock(mu);
      logs.emplace_back(t);
    };
    host.server_address = [this] { return address; };
    host.keeper = [this]() -> std::optional<HelperControl> {
      if (!with_keeper) return std::nullopt;
      return keeper.control();
    };
    host.clock = &clock;
    BuiltinHelper builtin;
    builtin.build = kOld;
    store.set_builtin_label(builtin);
    keeper.set(running(kOld));
  }

  std::string sign(const std::string& data, bool prehashed = true,
                   const std::string& secret = {}) {
    return b64(sign_minisign(bytes_of(data), secret.empty() ? keys.secret_file : secret, prehashed,
                             "file:helper.tar.gz")
                   .value());
  }
  // An offer of `build` whose archive lies at `path`, signed over `archive`.
  ServerFile offer(const std::string& build, const std::string& path, const std::string& archive,
                   std::optional<std::string> signature = std::nullopt) {
    ServerFile f;
    f.app.helper.emplace();
    f.app.helper->build = build;
    f.app.helper->own = HelperFile{path, signature ? *signature : sign(archive), archive.size(), ""};
    return f;
  }
  ServerFile served_offer(const std::string& build, const std::string& archive) {
    server.route("/app/helper.tar.gz", {.body = archive});
    return offer(build, "/app/helper.tar.gz", archive);
  }
  int archive_requests() {
    int n = 0;
    for (const auto& r : server.requests()) n += r.path.starts_with("/app/");
    return n;
  }
  std::vector<std::string> log_lines() {
    std::lock_guard lock(mu);
    return logs;
  }
  std::vector<Json> events() {
    std::lock_guard lock(mu);
    return published;
  }
};

TEST_F(Follow, FetchesChecksUnpacksAndSwitchesTheHelper) {
  std::string archive = make_tar(helper_entries(kNew, "linux"));
  follow_server_helper(host, served_offer(kNew, archive));

  FollowMemory m = store.globals();
  ASSERT_TRUE(m.run_build) << (m.problem ? *m.problem : "");
  EXPECT_EQ(m.run_build->build, kNew);
  EXPECT_TRUE(is_whole(m.run_build->folder));
  EXPECT_EQ(m.server_build, kNew);
  EXPECT_TRUE(m.checked);
  EXPECT_FALSE(m.getting);
  EXPECT_FALSE(m.problem);
  auto ev = events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0]["getting"], true);
  EXPECT_EQ(ev[0]["wouldRun"], kOld);
  EXPECT_EQ(ev[1]["getting"], false);
  EXPECT_EQ(ev[1]["wouldRun"], kNew);
  EXPECT_EQ(ev[1]["behind"], false);
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "follow: checked and unpacked the server's helper " + std::string(kNew) +
                                 " into " + m.run_build->folder.string(),
                             "follow: restarting the helper (" + std::string(kOld) + " → " + kNew + ")"}));
  EXPECT_EQ(keeper.restart_count(), 1);
  ASSERT_TRUE(m.awaited);
  EXPECT_EQ(m.awaited->build, kNew);

  // The helper comes up on the new build, which is the server's: the note.
  keeper.set(running(kNew));
  check_follow_on_state(host, running(kNew));
  m = store.globals();
  EXPECT_FALSE(m.awaited);
  EXPECT_EQ(m.pending_note, "The helper on this PC moved to " + std::string(kNew) +
                                ", the build your server runs.");
  EXPECT_EQ(events().size(), 3u);
  EXPECT_EQ(events().back()["note"], *m.pending_note);

  // The next follow finds the build: no second download, no restart.
  follow_server_helper(host, served_offer(kNew, archive));
  EXPECT_EQ(archive_requests(), 1);
  EXPECT_EQ(store.globals().run_build, m.run_build);
  EXPECT_EQ(keeper.restart_count(), 1);
}

TEST_F(Follow, EveryFailureBecomesTheProblemSentence) {
  const std::string archive = make_tar(helper_entries(kNew, "linux"));
  const std::string u = server.address() + "/app/helper.tar.gz";
  const MinisignKeyFiles other = generate_minisign_keys();
  const std::string hostile = make_tar({{.path = "../x", .data = "x"}});
  host.fetch.limit = 500ms;
  struct Case {
    std::string name;
    Route route;
    std::string signature;  // empty: a good one
    std::string raw;        // as logged; empty: only the start is known
    std::string raw_start;
  } cases[] = {
      {"redirect", redirect("/app/elsewhere.tar.gz"), "", u + " answered 302 Found.", ""},
      {"not found", {.status = 404, .body = "no"}, "", u + " answered 404 Not Found.", ""},
      {"odd status", {.status = 299, .body = archive}, "", "", ""},  // 299 is a success
      {"too large by Content-Length", {.body = "x", .content_length = kMaxHelperArchive + 1}, "",
       "the server's helper is larger than any helper should be.", ""},
      {"at the limit, then short", {.body = "x", .content_length = kMaxHelperArchive}, "", "",
       "could not fetch " + u + ": "},
      {"stalls", {.never_answer = true}, "", "", "could not fetch " + u + ": "},
      {"other key", {.body = archive}, sign(archive, true, other.secret_file),
       "its signature was not made with the app's update key, so it was not used.", ""},
      {"legacy", {.body = archive}, sign(archive, false),
       "its signature was not made with the app's update key, so it was not used.", ""},
      {"signature not base64", {.body = archive}, "QR==", "the helper's signature is not base64.", ""},
      {"hostile archive", {.body = hostile}, sign(hostile), "the archive reaches outside its own folder.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logs.clear();
    fs::remove_all(dir / "home" / "bin");
    store.update([](FollowMemory& m) { m.run_build.reset(); });
    server.route("/app/helper.tar.gz", c.route);
    follow_server_helper(host, offer(kNew, "/app/helper.tar.gz", archive,
                                     c.signature.empty() ? std::nullopt : std::optional(c.signature)));
    FollowMemory m = store.globals();
    EXPECT_FALSE(m.getting);
    if (c.raw.empty() && c.raw_start.empty()) {  // a success after all
      EXPECT_TRUE(m.run_build);
      continue;
    }
    EXPECT_FALSE(m.run_build);
    ASSERT_TRUE(m.problem);
    auto lines = log_lines();
    ASSERT_FALSE(lines.empty());
    const std::string prefix = "follow: the server's helper " + std::string(kNew) + ": ";
    if (!c.raw.empty()) {
      EXPECT_EQ(lines[0], prefix + c.raw);
      EXPECT_EQ(*m.problem, follow_text(c.raw));
    } else {
      EXPECT_TRUE(lines[0].starts_with(prefix + c.raw_start)) << lines[0];
      EXPECT_TRUE(m.problem->starts_with(follow_text(c.raw_start).substr(0, 10))) << *m.problem;
    }
    // Shown while the app would run an older build; the built-in copy runs held.
    auto state = follow_state(store, kOld, nullptr);
    EXPECT_TRUE(state.behind);
    EXPECT_EQ(state.problem, m.problem);
  }
  // Redirects are never followed.
  for (const auto& r : server.requests()) EXPECT_NE(r.path, "/app/elsewhere.tar.gz");
}

TEST_F(Follow, EndingsWithoutAFetch) {
  // No offer at all.
  follow_server_helper(host, ServerFile{});
  FollowMemory m = store.globals();
  EXPECT_TRUE(m.checked);
  EXPECT_FALSE(m.server_build);
  EXPECT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0]["expected"], nullptr);

  // The built-in build, by commit.
  keeper.set(running("1.0.0 (2025-01-02, a0a0001)"));
  follow_server_helper(host, offer("1.0.0 (2025-01-02, a0a0001)", "/app/x", ""));
  EXPECT_FALSE(store.globals().run_build);
  EXPECT_EQ(keeper.restart_count(), 0);

  // Offered without an archive for this system.
  follow_server_helper(host, [] {
    ServerFile f;
    f.app.helper.emplace();
    f.app.helper->build = kNew;
    f.app.helper->problem = "the linux build is not ready";
    return f;
  }());
  EXPECT_EQ(store.globals().problem, "The linux build is not ready.");
  follow_server_helper(host, [] {
    ServerFile f;
    f.app.helper.emplace();
    f.app.helper->build = kNew;
    return f;
  }());
  EXPECT_EQ(store.globals().problem, "It offers no signed helper for this system.");

  // No server chosen: the memory keeps what it had, nothing is published.
  address.reset();
  const auto before = events().size();
  follow_server_helper(host, offer(kNew, "/app/helper.tar.gz", "x"));
  EXPECT_EQ(events().size(), before);
  EXPECT_EQ(store.globals().problem, "It offers no signed helper for this system.");
  EXPECT_EQ(archive_requests(), 0);
}

TEST_F(Follow, AFolderOfTheSameCommitButOtherTextIsNotTaken) {
  std::string archive = make_tar(helper_entries(kNew, "linux"));
  follow_server_helper(host, served_offer(kNew, archive));
  ASSERT_TRUE(store.globals().run_build);
  // The same commit under another label: fetched again; the unpack then
  // finds the folder of the same digest and takes it as it is.
  follow_server_helper(host, served_offer(std::string(kNew) + " ", archive));
  EXPECT_EQ(archive_requests(), 2);
  EXPECT_FALSE(store.globals().problem);
  EXPECT_EQ(store.globals().run_build->build, kNew);
}

TEST_F(Follow, TwoFollowsAtOnceFetchOnce) {
  std::string archive = make_tar(helper_entries(kNew, "linux"));
  server.route("/app/helper.tar.gz", {.body = archive, .piece = archive.size() / 4 + 1, .piece_delay = 50ms});
  ServerFile file = offer(kNew, "/app/helper.tar.gz", archive);
  std::thread a([&] { follow_server_helper(host, file); });
  std::thread b([&] { follow_server_helper(host, file); });
  a.join();
  b.join();
  EXPECT_EQ(archive_requests(), 1);
  EXPECT_EQ(store.globals().run_build->build, kNew);
}

// Without a Content-Length the body itself is held to the cap.
TEST(FetchArchive, ABodyWithoutALengthIsCappedAsItArrives) {
  TestServer server;
  server.route("/app/fits", {.body = std::string(1000, 'x'), .chunked = true});
  server.route("/app/over", {.body = std::string(1001, 'x'), .chunked = true});
  FetchOptions options{.max_bytes = 1000};
  EXPECT_EQ(fetch_archive(server.address() + "/app/fits", options)->size(), 1000u);
  EXPECT_EQ(fetch_archive(server.address() + "/app/over", options).error(), kHelperTooLarge);
  EXPECT_EQ(status_with_reason(299), "299 <unknown status code>");
}

// Through a CONNECT proxy (https_proxy) the proxy's "200 Connection
// established" is no answer of the server's. This server speaks no TLS, so
// the fetch fails with the client's text; a tunnel the proxy refuses (a port
// where nothing listens) is no answer either.
TEST(FetchArchive, ThroughAProxyOnlyTheServersOwnAnswerCounts) {
  TestServer server, proxy({.tunnel = true});
  ASSERT_TRUE(proxy.ok()) << proxy.error();
  server.route("/app/helper.tar.gz", {.body = "archive"});
  HttpsProxy via(proxy.address());
  for (std::uint16_t port : {server.port(), closed_port()}) {
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/app/helper.tar.gz";
    SCOPED_TRACE(url);
    auto got = fetch_archive(url, {.limit = Millis(1500)});
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().starts_with("could not fetch " + url + ": ")) << got.error();
  }
  auto tunnels = proxy.requests();
  ASSERT_EQ(tunnels.size(), 2u);
  EXPECT_EQ(tunnels[0].method, "CONNECT");
  EXPECT_EQ(tunnels[0].target, "127.0.0.1:" + std::to_string(server.port()));
}

TEST(FollowMessage, OnlyPathsInTheServersAppFolder) {
  const std::string base = "http://127.0.0.1:8787";
  EXPECT_EQ(follow_message(base, "/app/helper-1.tar.gz")->href(), base + "/app/helper-1.tar.gz");
  EXPECT_EQ(follow_message("https://t.example/some/page", "/app/h")->href(), "https://t.example/app/h");
  for (std::string bad : std::vector<std::string>{"/app", "/appx/h", "/ap", "app/h", "/app/../x", "/app/a..b", "/app//x",
                          "/app/a\\b", "http://evil/app/x", "/app/" + std::string(295, 'a'),
                          // Dot segments that the address parser decodes.
                          "/app/%2e%2e/secret.tar.gz", "/app/.%2E/secret", "/app/%2E./x", "/app/%2e%2E",
                          "/app/x/%2e%2e/%2e%2e/secret", "/app/%2e%2e?x=/app/",
                          // Dot segments that stay inside, for this parser; another server may
                          // decode before it resolves them.
                          "/app/x/%2e%2e/h", "/app/%2e/h",
                          // Encoded separators, which a server that decodes first reads as
                          // plain ones.
                          "/app/%2e%2e%2fsecret.tar.gz", "/app/%2F%2E%2E%2Fsecret.tar.gz",
                          "/app/%5c%2e%2e%5csecret.tar.gz", "/app/a%2Fb", "/app/a%5Cb", "/app/x.tar.gz%2E",
                          "/app/%2f"}) {
    auto r = follow_message(base, bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "the server names its helper at " + bad + ", which is not in its own /app/ folder.");
  }
  EXPECT_TRUE(follow_message(base, "/app/" + std::string(294, 'a')).ok());  // 299 bytes
  // Other escapes, and a '%' too near the end to begin one, are requested as written.
  for (std::string good : {"/app/a%20b.tar.gz", "/app/%2", "/app/x%", "/app/%3e", "/app/%2g", "/app/%6c"})
    EXPECT_EQ(follow_message(base, good)->href(), base + good) << good;
}

TEST(FollowText, Sentences) {
  EXPECT_EQ(follow_text("  could not fetch x: y  "), "Could not fetch x: y.");
  EXPECT_EQ(follow_text("it ends."), "It ends.");
  EXPECT_EQ(follow_text("getting it…"), "Getting it…");
  EXPECT_EQ(follow_text(" \t\n"), "");
  EXPECT_EQ(follow_text("éclair"), "Éclair.");
  EXPECT_EQ(follow_text("ßtraße"), "SStraße.");
  EXPECT_EQ(follow_text("1 thing"), "1 thing.");
}

TEST_F(Follow, RestartDecisions) {
  BuiltinHelper b;
  b.build = kOld;
  store.set_builtin_label(b);
  store.update([&](FollowMemory& m) { m.run_build = HelperBuild{dir / "x", kNew}; });

  // Busy with work: not now; told it is older than the server: at once.
  keeper.set(running(kOld, 2));
  restart_for_follow(host);
  EXPECT_EQ(keeper.restart_count(), 0);
  HelperState older = running(kOld, 2);
  older.older_than_server = true;
  keeper.set(older);
  restart_for_follow(host);
  EXPECT_EQ(keeper.restart_count(), 1);

  // Asked once for this build: not again within a minute, again after it.
  keeper.set(running(kOld));
  clock.advance(30s);
  restart_for_follow(host);
  EXPECT_EQ(keeper.restart_count(), 1);
  clock.advance(31s);
  restart_for_follow(host);
  EXPECT_EQ(keeper.restart_count(), 2);
  EXPECT_EQ(store.globals().awaited->since, clock.mono());

  // Same commit, other text: it already runs the target.
  keeper.set(running("1.1.0 (2025-06-01, b0b0001) x"));
  restart_for_follow(host);
  EXPECT_EQ(keeper.restart_count(), 2);

  // Held on the target with a reason that is no longer current: restarted,
  // without a new wait; with the current reason: left alone.
  store.update([&](FollowMemory& m) {
    m.run_build.reset();
    m.server_build = kNew;
    m.getting = true;
    m.awaited.reset();
  });
  HelperState held;
  held.state = "held";
  held.build = kOld;
  held.detail = format_label(kOld, kNew, std::nullopt, false);
  keeper.set(held);
  restart_for_follow(host);
  EXPECT_EQ(keeper.restart_count(), 3);
  EXPECT_FALSE(store.globals().awaited);
  held.detail = format_label(kOld, kNew, std::nullopt, true);
  keeper.set(held);
  restart_for_follow(host);
  EXPECT_EQ(keeper.restart_count(), 3);
  // Held although nothing holds it any more: restarted unheld.
  store.update([&](FollowMemory& m) { m.server_build = kOld; });
  restart_for_follow(host);
  EXPECT_EQ(keeper.restart_count(), 4);

  // No keeper, or a helper that said no build: nothing.
  with_keeper = false;
  restart_for_follow(host);
  with_keeper = true;
  keeper.set(HelperState{});
  restart_for_follow(host);
  EXPECT_EQ(keeper.restart_count(), 4);
}

TEST_F(Follow, EnsureCurrentHelper) {
  std::string archive = make_tar(helper_entries(kNew, "linux"));
  server.route("/app/helper.tar.gz", {.body = archive});
  ServerFile file = offer(kNew, "/app/helper.tar.gz", archive);
  int probes = 0;
  std::optional<ServerFile> stored;
  host.probe = [&](const std::string&) -> ServerAnswer {
    ++probes;
    return file;
  };
  host.store_server_file = [&](const ServerFile& f) { stored = f; };
  // The restarted helper comes up on the build the plan would run.
  keeper.on_restart = [](HelperState& s) { s = running(kNew); };

  ASSERT_TRUE(ensure_current_helper(host).ok());
  EXPECT_EQ(probes, 1);
  EXPECT_TRUE(stored);
  // The follow asked for one restart; ensure found the helper on the build.
  EXPECT_EQ(keeper.restart_count(), 1);

  // Already there and running: nothing restarted.
  ASSERT_TRUE(ensure_current_helper(host).ok());
  EXPECT_EQ(keeper.restart_count(), 1);

  // Reported on the build but held: restarted, then running.
  HelperState held = running(kNew);
  held.state = "held";
  keeper.set(held);
  ASSERT_TRUE(ensure_current_helper(host).ok());
  EXPECT_EQ(keeper.restart_count(), 2);

  // A helper that keeps coming up held: the wait ends after its limit.
  keeper.on_restart = [](HelperState& s) {
    s = running(kNew);
    s.state = "held";
  };
  keeper.set(held);
  const MonoTime before = clock.mono();
  auto late = ensure_current_helper(host);
  EXPECT_EQ(late.error(), "The app's helper did not start as " + std::string(kNew) +
                              " in time. Nothing was taken over; try again.");
  EXPECT_GE(clock.mono() - before, 30s);
  EXPECT_LE(clock.mono() - before, 30s + 300ms);

  // No keeper: nothing to bring up.
  with_keeper = false;
  EXPECT_TRUE(ensure_current_helper(host).ok());
}

TEST_F(Follow, EnsureFailsWhileTheServersBuildIsOutOfReach) {
  // A signature problem: the text carries the follow's sentence.
  std::string archive = make_tar(helper_entries(kNew, "linux"));
  server.route("/app/helper.tar.gz", {.body = archive});
  ServerFile file = offer(kNew, "/app/helper.tar.gz", archive, sign(archive, false));
  host.probe = [&](const std::string&) -> ServerAnswer { return file; };
  auto r = ensure_current_helper(host);
  EXPECT_EQ(r.error(), "This app's helper " + std::string(kOld) + " is older than your server's, " + kNew +
                           ", and the app cannot get your server's yet. Its signature was not made with the "
                           "app's update key, so it was not used. Nothing was taken over.");
  EXPECT_EQ(keeper.restart_count(), 0);

  // The server does not answer: the memory decides; no problem recorded yet.
  store.update([](FollowMemory& m) { m.problem.reset(); });
  host.probe = [](const std::string&) -> ServerAnswer { return ProbeError::nothing("down"); };
  EXPECT_EQ(ensure_current_helper(host).error(),
            "This app's helper " + std::string(kOld) + " is older than your server's, " + kNew +
                ", and the app cannot get your server's yet. It is still being fetched. Nothing was taken over.");
}

// The real keeper with the fake helper: a follow restarts it onto the
// unpacked build, which reports itself, and the note follows.
TEST_F(Follow, TheRealKeeperMovesToTheFollowedBuild) {
  host.clock = &real_clock();
  const fs::path program_dir = dir / "program";
  fs::create_directories(program_dir / "helper");
  fs::copy_file(FAKE_HELPER, program_dir / "tolvey");
  write_text(program_dir / "helper" / "helper.json", std::string(R"({"build":")") + kOld + R"(","system":"linux"})");
  fs::create_directories(host.home);

  KeeperConfig config;
  config.home = host.home;
  config.builtin.program = program_dir / "tolvey";
  config.builtin.info_folder = program_dir / "helper";
  config.builtin.version = "1.0.0";
  config.builtin.label = kOld;
  config.builtin.build = kOld;
  config.plan_provider = make_launch_plan_provider(store);
  config.timings.restart_watch = 2s;
  config.timings.stop_watch = 2s;
  KeeperHandle real;
  std::mutex state_mu;
  std::condition_variable state_cv;
  config.on_event = [&](const Json& e) {
    if (e.value("event", "") != "keeper") return;
    check_follow_on_state(host, keeper_state(real));
    state_cv.notify_all();
  };
  store.mark_checked();
  host.keeper = [&]() -> std::optional<HelperControl> {
    return HelperControl{[&] { return keeper_state(real); }, [&] { restart_helper(real); }};
  };
  real = new_keeper(config);
  spawn_keeper(real);
  auto wait_for = [&](const std::function<bool(const HelperState&)>& pred) {
    std::unique_lock lock(state_mu);
    return state_cv.wait_for(lock, 30s, [&] { return pred(keeper_state(real)); });
  };
  ASSERT_TRUE(wait_for([](const HelperState& s) { return s.state == "running" && s.build == kOld; }));

  const auto fake = read_file(FAKE_HELPER);
  ASSERT_TRUE(fake);
  std::string archive = make_tar(helper_entries(kNew, "linux", *fake));
  follow_server_helper(host, served_offer(kNew, archive));
  ASSERT_TRUE(store.globals().run_build);
  EXPECT_TRUE(wait_for([](const HelperState& s) { return s.state == "running" && s.build == kNew; }));
  std::unique_lock lock(state_mu);
  state_cv.wait_for(lock, 10s, [&] { return store.globals().pending_note.has_value(); });
  lock.unlock();
  EXPECT_EQ(store.globals().pending_note,
            "The helper on this PC moved to " + std::string(kNew) + ", the build your server runs.");
  keeper_stop(real);
  EXPECT_TRUE(real->wait_thread_end(20s));
}

}  // namespace
}  // namespace tolvey
