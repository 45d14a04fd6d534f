// The app's own updates over the fake window layer: a real HTTP server offers
// the description, the update file and a package signed in the test with the
// key this test program carries; the helper is the fake helper as a child.
#include "shell/app_update.h"

#include <signal.h>

#include <atomic>
#include <future>
#include <sstream>

#include <gtest/gtest.h>

#include "follow/app_install.h"
#include "follow/minisign.h"
#include "platform/app_folder.h"
#include "shell/app_test_fixture.h"
#include "shell/quit.h"
#include "tools/signing/archive_maker.h"
#include "tools/signing/signing.h"

namespace tolvey::apptest {
namespace {

using namespace std::chrono_literals;

const Json kNull = {{"value", nullptr}};
Json error(const std::string& text) { return {{"error", text}}; }

// A shipped copy whose program answers "--version" with `version`.
std::string app_package(const std::string& version) {
  return make_tar({{.path = "tolvey_desktop", .data = "#!/bin/sh\necho " + version + "\n", .mode = 0755},
                   {.path = std::string(platform::kAppFolderMarker), .data = "{}"}});
}

std::string bytes_sig(const std::string& data, const std::string& comment, const std::string& secret) {
  auto sig = sign_minisign({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()}, secret, true, comment);
  EXPECT_TRUE(sig.ok()) << sig.error();
  return encode_base64({reinterpret_cast<const std::uint8_t*>(sig->data()), sig->size()});
}

std::string dev_secret() { return read_file(DEV_SECRET_KEY).value_or(""); }

// A Tolvey that names `version` for this system and offers it.
struct UpdatingTolvey {
  explicit UpdatingTolvey(const std::string& version, bool with_update = true) : version(version) {
    package = app_package(version);
    signature = bytes_sig(package, "timestamp:1\tversion:" + version, dev_secret());
    describe(with_update ? std::optional<std::string>("/update/{system}.json") : std::nullopt);
    offer(version);
    server.route("/pkg.tar.gz", {.body = package});
  }
  void describe(std::optional<std::string> update) {
    Json app = {{"versions", {{"linux", version}, {"windows", "9.9.9"}}}};
    if (update) app["update"] = *update;
    Json file = {{"tolvey", 1}, {"name", "T"}, {"web", "w"}, {"api", "a"}, {"anonKey", "k"}, {"app", app}};
    server.route("/tolvey-app.json", {.body = file.dump()});
  }
  // The server offers `bytes` as the package of its version, signed.
  void ship(std::string bytes) {
    package = std::move(bytes);
    signature = bytes_sig(package, "timestamp:1\tversion:" + version, dev_secret());
    offer(version);
    server.route("/pkg.tar.gz", {.body = package});
  }
  void offer(const std::string& offered, const std::string& sig = "") {
    Json entry = {{"url", server.address() + package_path}, {"signature", sig.empty() ? signature : sig}};
    Json file = {{"version", "v" + offered}, {"platforms", {{"linux-x86_64-tarball", entry}}}};
    server.route("/update/linux.json", {.body = file.dump()});
  }
  // The package's download waits until `released` is ready (10 s at most).
  void hold_package(std::shared_future<void> released) {
    package_path = "/held.tar.gz";
    offer(version);
    server.set_handler([this, released](const Request& r) -> std::optional<Route> {
      if (r.path != package_path) return std::nullopt;
      released.wait_for(10s);
      return Route{.body = package};
    });
  }
  std::string address() const { return server.address(); }
  int asked(const std::string& path) const {
    int n = 0;
    for (const auto& r : server.requests()) n += r.path == path;
    return n;
  }
  std::string version, package, signature;
  std::string package_path = "/pkg.tar.gz";
  TestServer server;
};

struct UpdateFixture : AppFixture {
  explicit UpdateFixture(AppOptions o = {}) : AppFixture(std::move(o)) {
    update_store().set(UpdateMemory{});
    (void)ready_update().take();
    update_settings() = UpdateSettings{};
    update_settings().loop = false;
    update_settings().clock = &clock;
    // The package is made ready; the helper stops only when it would change places.
    update_settings().install = [this](const UpdateRelease& r, const std::string& package,
                                       const std::function<Status()>& before_swap) -> Status {
      installs.push_back(r.version + ":" + std::to_string(package.size()));
      if (!install_result.ok()) return install_result;
      return before_swap();
    };
    // The program lies in a copy that may replace itself.
    write_text(program_dir / platform::kAppFolderMarker, "{}");
    make_state();
  }
  ~UpdateFixture() { update_settings() = UpdateSettings{}; }

  UpdateMemory memory() const { return update_store().get(); }
  Json state_json() { return call("main", "update_state")["value"]; }

  FakeClock clock;
  std::vector<std::string> installs;
  Status install_result;
};

TEST(AppUpdateTest, EqualVersionsClearTheMemoryAndTellThePages) {
  UpdatingTolvey t("0.1.2");
  UpdateFixture f;
  f.choose_server(t.address());
  ensure_main_window(*f.state);
  f.load("main", f.local_page(), {"tolvey:update"});
  update_store().set(UpdateMemory{.wanted = "1.0.0", .error = "old", .attempts = 4, .later = true});
  check_for_update(*f.state, false);
  f.settle();
  EXPECT_EQ(f.memory().attempts, 0u);
  const auto sent = f.events("main", "tolvey:update");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().dump(),
            R"({"current":"0.1.2","wanted":null,"ready":null,"downloading":false,"error":null,"later":false,"failed":null})");
  EXPECT_EQ(t.asked("/update/linux.json"), 0);
}

TEST(AppUpdateTest, NoCardWorkingInstallsByItselfAndRestarts) {
  UpdatingTolvey t("1.4.0");
  UpdateFixture f;
  f.choose_server(t.address());
  check_for_update(*f.state, false);
  f.settle();
  EXPECT_TRUE(f.logged("update: the server runs 1.4.0, this app is 0.1.2: fetching it"));
  EXPECT_TRUE(f.logged("update: 1.4.0 fetched and its signature checked"));
  EXPECT_TRUE(f.logged("update: installing 1.4.0 by itself (no card is working)"));
  EXPECT_TRUE(f.logged("update: installing 1.4.0"));
  EXPECT_EQ(f.installs, std::vector<std::string>{"1.4.0:" + std::to_string(t.package.size())});
  EXPECT_TRUE(f.app->restarted);
  EXPECT_TRUE(ready_update().empty());
}

TEST(AppUpdateTest, AServerNamingALowerVersionLeadsDownAndSaysSo) {
  UpdatingTolvey t("0.1.1");
  UpdateFixture f;
  f.choose_server(t.address());
  check_for_update(*f.state, false);
  f.settle();
  EXPECT_TRUE(f.logged("update: the server names 0.1.1, lower than this app's 0.1.2: going down to it"));
  EXPECT_EQ(f.installs, std::vector<std::string>{"0.1.1:" + std::to_string(t.package.size())});
}

TEST(AppUpdateTest, FetchFailuresAreProblemsWithTheirTexts) {
  struct Case {
    std::string what;
    std::function<void(UpdatingTolvey&)> set_up;
    std::string error;
  } cases[] = {
      {"no update address", [](UpdatingTolvey& t) { t.describe(std::nullopt); }, "The server names no update file."},
      {"file offers another version", [](UpdatingTolvey& t) { t.offer("1.5.0"); },
       "The server's update file does not offer 1.4.0."},
      {"204", [](UpdatingTolvey& t) { t.server.route("/update/linux.json", {.status = 204}); },
       "The server's update file does not offer 1.4.0."},
      {"500", [](UpdatingTolvey& t) { t.server.route("/update/linux.json", {.status = 500, .body = "x"}); },
       "Could not fetch a valid release JSON from the remote"},
      {"download 404", [](UpdatingTolvey& t) { t.server.route("/pkg.tar.gz", {.status = 404, .body = "no"}); },
       "`Download request failed with status: 404 Not Found`"},
      {"download 404 without a phrase, as over HTTP/2",
       [](UpdatingTolvey& t) { t.server.route("/pkg.tar.gz", {.status = 404, .body = "no", .reason = ""}); },
       "`Download request failed with status: 404 Not Found`"},
      {"download 503 with the server's own phrase",
       [](UpdatingTolvey& t) { t.server.route("/pkg.tar.gz", {.status = 503, .body = "no", .reason = "Busy"}); },
       "`Download request failed with status: 503 Service Unavailable`"},
      {"another key",
       [](UpdatingTolvey& t) {
         t.offer("1.4.0", bytes_sig(t.package, "timestamp:1", generate_minisign_keys().secret_file));
       },
       "The signature was created with a different key than the one provided"},
      {"bytes changed", [](UpdatingTolvey& t) { t.server.route("/pkg.tar.gz", {.body = t.package + "x"}); },
       "The signature verification failed"},
      {"signed for another version",
       [](UpdatingTolvey& t) { t.offer("1.4.0", bytes_sig(t.package, "timestamp:1\tversion:1.4.1", dev_secret())); },
       "The update was signed for version 1.4.1 but the update endpoint announced version 1.4.0. The endpoint "
       "response may have been tampered with to force installing a different release."},
  };
  for (const auto& c : cases) {
    UpdatingTolvey t("1.4.0");
    c.set_up(t);
    UpdateFixture f;
    f.choose_server(t.address());
    check_for_update(*f.state, false);
    f.settle();
    const UpdateMemory m = f.memory();
    EXPECT_EQ(m.error, c.error) << c.what;
    EXPECT_FALSE(m.downloading) << c.what;
    EXPECT_FALSE(m.ready) << c.what;
    const Json problems = f.state->problems.take();
    ASSERT_FALSE(problems.empty()) << c.what;
    EXPECT_EQ(problems.back()["what"], "The app could not fetch Tolvey 1.4.0") << c.what;
    EXPECT_EQ(problems.back()["detail"], c.error) << c.what;
    EXPECT_TRUE(f.installs.empty()) << c.what;
  }
}

TEST(AppUpdateTest, AFailedFetchKeepsTheEarlierPackageReady) {
  UpdatingTolvey t("1.4.0");
  UpdateFixture f;
  f.choose_server(t.address());
  ready_update().put(UpdateRelease{.version = "1.3.9"}, "earlier");
  update_store().with([](UpdateMemory& m) { m.ready = "1.3.9"; });
  t.server.route("/pkg.tar.gz", {.status = 404});
  check_for_update(*f.state, true);
  f.settle();
  EXPECT_EQ(f.memory().error, "`Download request failed with status: 404 Not Found`");
  EXPECT_EQ(f.memory().ready, "1.3.9");
  auto kept = ready_update().take();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->second, "earlier");
}

// The helper reports cards at work (2 unless told), so a fetched version is
// not installed at once.
struct WorkingHelper : UpdateFixture {
  explicit WorkingHelper(std::uint32_t cards = 2) : UpdateFixture({.helper_beside = true}), cards(cards) {
    write_text(home / "fake-helper.json", R"({"reports":[{"event":"state","state":"running","working":)" +
                                              std::to_string(cards) + "}]}");
  }
  void start_helper() {
    follow_store().mark_checked();  // as the first reach of the server does
    start_app_keeper(*state);
    track_keeper();
    ASSERT_TRUE(wait([&] {
      const HelperState h = helper_state_snapshot(*state);
      return h.state == "running" && h.working == cards;
    }));
  }
  // The lines that reached a helper asking it to stop.
  int stops_received() const {
    const auto text = read_file(home / "fake-helper-received.jsonl").value_or("");
    int n = 0;
    for (std::size_t at = 0; (at = text.find(R"(\"cmd\":\"stop\")", at)) != std::string::npos; ++at) ++n;
    return n;
  }
  // Every helper process started so far.
  std::vector<pid_t> helper_pids() const {
    std::vector<pid_t> out;
    std::istringstream lines(read_file(home / "fake-helper-runs.jsonl").value_or(""));
    for (std::string line; std::getline(lines, line);)
      out.push_back(Json::parse(line)["pid"].get<pid_t>());
    return out;
  }
  std::uint32_t cards;
  // The local screens show in main while a check fetches the server's version.
  void fetch_from(const UpdatingTolvey& t) {
    choose_server(t.address());
    start_helper();
    ensure_main_window(*state);
    load("main", local_page());
    check_for_update(*state, false);
    settle();
  }
  bool wait(const std::function<bool()>& done) {
    for (int i = 0; i < 2000; ++i) {
      settle();
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

TEST(AppUpdateTest, CardsWorkingAskOnTheUpdateScreenAndRestartInstalls) {
  UpdatingTolvey t("1.4.0");
  WorkingHelper f;
  f.fetch_from(t);
  EXPECT_TRUE(f.logged("update: 1.4.0 is ready; asking first (2 cards working)"));
  EXPECT_EQ(f.screen()["screen"], "update");
  EXPECT_EQ(f.screen()["version"], "1.4.0");
  EXPECT_EQ(f.screen()["reason"],
            "Your server moved to 1.4.0. The app will restart to match it. Cards that are working carry on.");
  EXPECT_EQ(f.state_json()["ready"], "1.4.0");
  EXPECT_TRUE(f.installs.empty());

  // The forced check finds it ready and fetches nothing more.
  const int before = t.asked("/pkg.tar.gz");
  EXPECT_EQ(f.call("main", "update_retry"), kNull);
  EXPECT_EQ(t.asked("/pkg.tar.gz"), before);

  EXPECT_EQ(f.call("main", "update_restart"), kNull);
  EXPECT_EQ(f.installs.size(), 1u);
  EXPECT_TRUE(f.app->restarted);
}

TEST(AppUpdateTest, LaterWaitsForAQuietHelperAndSurvivesInPrefs) {
  UpdatingTolvey t("1.4.0");
  WorkingHelper f;
  f.fetch_from(t);
  EXPECT_EQ(f.call("main", "update_later"), kNull);
  EXPECT_TRUE(f.logged("update: the person chose later for 1.4.0"));
  EXPECT_EQ(f.prefs().later_version, "1.4.0");
  EXPECT_TRUE(f.memory().later);
  EXPECT_NE(f.screen()["screen"], "update");  // back to the server

  // Cards still working: nothing; a running helper with none: installs.
  HelperState busy{.state = "running", .working = 1};
  maybe_install_update(*f.state, busy);
  EXPECT_TRUE(f.installs.empty());
  maybe_install_update(*f.state, HelperState{.state = "starting"});
  f.settle();
  EXPECT_TRUE(f.installs.empty());
  maybe_install_update(*f.state, HelperState{.state = "running"});
  f.settle();
  EXPECT_EQ(f.installs.size(), 1u);
  EXPECT_EQ(f.prefs().later_version, std::nullopt);  // cleared before installing
}

TEST(AppUpdateTest, AnInstallAfterAHelperEventLeavesTheHelperHeard) {
  UpdatingTolvey t("1.4.0");
  WorkingHelper f;
  // While the package is made ready the helper is asked something, then
  // stopped to change places: both answers arrive.
  Result<Json> asked = fail("never asked");
  std::optional<std::chrono::steady_clock::duration> stop_took;
  update_settings().install = [&](const UpdateRelease&, const std::string&,
                                  const std::function<Status()>& before_swap) -> Status {
    asked = ask_helper(f.state->keeper.get(), {{"cmd", "retry"}}, 5s);
    const auto started = std::chrono::steady_clock::now();
    Status stopped = before_swap();
    stop_took = std::chrono::steady_clock::now() - started;
    return stopped;
  };
  f.fetch_from(t);
  EXPECT_EQ(f.call("main", "update_later"), kNull);
  // The helper now runs with no card at work: a fresh one that reports none.
  fs::remove(f.home / "fake-helper.json");
  restart_helper(f.state->keeper.get());
  ASSERT_TRUE(f.wait([&] { return f.app->restarted; }));
  EXPECT_TRUE(asked.ok()) << asked.error();
  ASSERT_TRUE(stop_took);
  // Its stop was answered, not waited out to the 2 s answer limit.
  EXPECT_LT(*stop_took, 2s);
  EXPECT_FALSE(f.state->keeper.get());
}

TEST(AppUpdateTest, OneInstallAtATime) {
  UpdatingTolvey t("1.4.0");
  UpdateFixture f;
  ensure_main_window(*f.state);
  f.load("main", f.local_page());
  // The first install holds until released, then fails.
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  std::atomic<int> started{0};
  update_settings().install = [&](const UpdateRelease&, const std::string&, const std::function<Status()>&) -> Status {
    if (started++ == 0) released.wait();
    return fail("disk full");
  };
  // A signed package waits, put off by the person.
  auto park = [&] {
    ready_update().put(UpdateRelease{.version = "1.4.0", .signature = t.signature}, t.package);
    update_store().with([](UpdateMemory& m) {
      m.ready = "1.4.0";
      m.later = true;
    });
  };
  auto queued = [&] {
    std::lock_guard lock(f.app->fake_tasks().mu);
    return f.app->fake_tasks().blocking.size();
  };
  park();
  // However many quiet-helper events come, one install waits on the pool.
  for (int i = 0; i < 3; ++i) maybe_install_update(*f.state, HelperState{.state = "running"});
  EXPECT_EQ(queued(), 1u);
  std::atomic<bool> pool_done{false};
  std::thread pool([&] {
    f.app->fake_tasks().run_all();
    pool_done = true;
  });
  for (int i = 0; i < 2000 && started == 0; ++i) std::this_thread::sleep_for(10ms);
  if (started == 0) {
    go.set_value();
    pool.join();
    FAIL() << "the queued install never ran";
  }

  // A package parked meanwhile is not installed beside it, by any path.
  // Restart says an install is under way, also when an earlier failure is
  // on record (after which a plain refusal answers null).
  park();
  EXPECT_EQ(install_update_now(*f.state).error(), "Tolvey is being updated.");
  EXPECT_EQ(f.call("main", "update_restart"), error("Tolvey is being updated."));
  update_store().with([](UpdateMemory& m) { m.failure = UpdateFailure{"1.3.9", "The installer said: no", 5}; });
  EXPECT_EQ(f.call("main", "update_restart"), error("Tolvey is being updated."));
  maybe_install_update(*f.state, HelperState{.state = "running"});
  EXPECT_EQ(queued(), 0u);
  install_update_at_quit(*f.state);
  EXPECT_TRUE(f.logged("update: an install is under way: none at quit"));
  EXPECT_FALSE(ready_update().empty());
  EXPECT_EQ(started.load(), 1);

  go.set_value();
  EXPECT_TRUE(pump_until(f, [&] { return pool_done.load(); }));
  pool.join();
  f.settle();
  // Once it has ended, the next install goes ahead.
  EXPECT_EQ(install_update_now(*f.state).error(), "disk full");
  EXPECT_EQ(started.load(), 2);
}

TEST(AppUpdateTest, AHelperOlderThanTheServerInstallsWhateverLaterSays) {
  UpdateFixture f;
  ready_update().put(UpdateRelease{.version = "1.4.0"}, "p");
  update_store().with([](UpdateMemory& m) { m.ready = "1.4.0"; });
  f.install_result = fail("unused");
  maybe_install_update(*f.state, HelperState{.state = "running", .working = 3, .older_than_server = true});
  f.settle();
  EXPECT_EQ(f.installs.size(), 0u);  // the signature check came first and failed
  EXPECT_TRUE(f.logged("update: installing 1.4.0"));
}

TEST(AppUpdateTest, FailedInstallsBackOffAndShowThemselves) {
  UpdatingTolvey t("1.4.0");
  WorkingHelper f;
  f.choose_server(t.address());
  f.start_helper();
  f.server_page_shown(t.address());
  f.state->own_bar_windows.with([](auto& set) { set.erase("main"); });
  f.install_result = fail("disk full");

  const std::uint64_t minutes[] = {5, 15, 60, 60};
  for (int round = 0; round < 4; ++round) {
    // The helper started again after the failure reports its cards first.
    ASSERT_TRUE(f.wait([&] { return helper_state_snapshot(*f.state).working == 2; })) << round;
    // A forced check fetches the same version again at once.
    check_for_update(*f.state, true);
    f.settle();
    ASSERT_EQ(f.memory().ready, "1.4.0") << round;
    EXPECT_EQ(f.screen()["screen"], "update") << round;  // asked, as cards work
    // The person answers from the server's page, which is back in main.
    f.state->set_screen(screens::Server{});
    EXPECT_EQ(f.call("main", "update_restart"), kNull) << round;  // the failure shows in the state
    const UpdateMemory m = f.memory();
    EXPECT_EQ(m.attempts, static_cast<std::uint32_t>(round + 1));
    ASSERT_TRUE(m.failure);
    EXPECT_EQ(m.failure->retry_in_minutes, minutes[round]);
    EXPECT_EQ(m.failure->reason, "The installer said: disk full");
    EXPECT_FALSE(m.ready);
    if (round == 0) {
      // The first failure replaces a server page without its own bar.
      EXPECT_EQ(f.screen()["screen"], "update");
      EXPECT_EQ(f.screen()["failed"], true);
      EXPECT_EQ(f.screen()["reason"],
                "Tolvey 1.4.0 could not be installed. The installer said: disk full The app will try again by "
                "itself in about 5 minutes.");
    } else {
      EXPECT_EQ(f.screen()["screen"], "server") << round;
    }
  }
  EXPECT_EQ(f.state->problems.take().back()["what"], "The app could not install Tolvey 1.4.0");
  EXPECT_TRUE(f.logged("update: 1.4.0 will be fetched and tried again at a later check"));
  // The helper runs again after every failed install.
  EXPECT_TRUE(f.wait([&] { return helper_state_snapshot(*f.state).state == "running"; }));

  // The loop's check waits for the back-off; the person's does not.
  const int fetched = t.asked("/pkg.tar.gz");
  check_for_update(*f.state, false);
  EXPECT_EQ(t.asked("/pkg.tar.gz"), fetched);
  f.clock.advance(3540s);
  check_for_update(*f.state, false);
  f.settle();
  EXPECT_EQ(t.asked("/pkg.tar.gz"), fetched + 1);

  // On the update screen a failure always shows.
  f.state->set_screen(screens::Update{"1.4.0", "0.1.2", "asking", false});
  EXPECT_EQ(f.call("main", "update_restart"), kNull);
  EXPECT_EQ(f.screen()["failed"], true);
  EXPECT_TRUE(f.screen()["reason"].get<std::string>().ends_with("in about 60 minutes."));
}

TEST(AppUpdateTest, RestartWithNothingReadySaysSo) {
  UpdateFixture f;
  ensure_main_window(*f.state);
  f.load("main", f.local_page());
  const Json reply = f.call("main", "update_restart");
  EXPECT_EQ(reply, error("No new Tolvey is ready yet.")) << reply.dump();
  // update_later with nothing ready closes the failed-install note.
  f.state->set_screen(screens::Update{"1.4.0", "0.1.2", "failed", true});
  EXPECT_EQ(f.call("main", "update_later"), kNull);
  EXPECT_TRUE(f.logged("update: the person closed the failed-install note"));
  EXPECT_EQ(f.screen()["screen"], "where");  // go_to_server with no server chosen
}

TEST(AppUpdateTest, CommandsServeBothKindsOfPageAndNoOther) {
  UpdatingTolvey t("0.1.2");
  UpdateFixture f;
  f.choose_server(t.address());
  f.server_page_shown(t.address());
  EXPECT_EQ(f.call("main", "update_state")["value"]["current"], "0.1.2");
  f.load("main", "http://elsewhere.example/");
  for (const char* command : {"update_state", "update_later", "update_retry", "update_restart"})
    EXPECT_EQ(f.call("main", command), error("Command " + std::string(command) + " not allowed by ACL")) << command;
}

TEST(AppUpdateTest, QuitInstallsOnlyAVersionPutOff) {
  UpdateFixture f;
  ready_update().put(UpdateRelease{.version = "1.4.0"}, "p");
  update_store().with([](UpdateMemory& m) { m.ready = "1.4.0"; });
  install_update_at_quit(*f.state);
  EXPECT_FALSE(ready_update().empty());
  EXPECT_FALSE(f.logged("update: installing 1.4.0 at quit"));

  update_store().with([](UpdateMemory& m) { m.later = true; });
  install_update_at_quit(*f.state);
  EXPECT_TRUE(ready_update().empty());
  EXPECT_TRUE(f.logged("update: installing 1.4.0 at quit"));
  // The package's signature does not hold: only a log line, and quit goes on.
  EXPECT_EQ(f.logged_starting("update: install at quit failed: "), 1);
  EXPECT_TRUE(f.installs.empty());
}

TEST(AppUpdateTest, TheRealInstallReplacesAMarkedFolder) {
  UpdatingTolvey t("1.4.0");
  UpdateFixture f;
  update_settings().install = nullptr;  // the folder install itself
  write_text(f.program_dir / platform::kAppFolderMarker, "{}");
  write_text(f.program(), "old program");
  f.choose_server(t.address());
  check_for_update(*f.state, false);
  f.settle();
  EXPECT_TRUE(f.app->restarted);
  EXPECT_EQ(read_file(f.program_dir / "tolvey_desktop"), "#!/bin/sh\necho 1.4.0\n");
  finish_app_install(f.program());
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(f.root.path())) beside.push_back(e.path().filename().string());
  EXPECT_TRUE(std::none_of(beside.begin(), beside.end(), [](const std::string& n) { return n.starts_with(".app"); }));
}

TEST(AppUpdateTest, ACopyThatCannotReplaceItselfFetchesNothingAndSaysWhy) {
  UpdatingTolvey t("1.4.0");
  UpdateFixture f;
  update_settings().install = nullptr;
  fs::remove(f.program_dir / platform::kAppFolderMarker);  // a build folder
  f.choose_server(t.address());
  ensure_main_window(*f.state);
  f.load("main", f.local_page());
  const std::string why =
      "This copy of Tolvey was not installed from a Tolvey package, so it cannot replace itself.";
  check_for_update(*f.state, false);
  f.settle();
  EXPECT_EQ(t.asked("/update/linux.json"), 0);
  EXPECT_EQ(t.asked("/pkg.tar.gz"), 0);
  EXPECT_FALSE(f.app->restarted);
  // Recorded as a failed install of that version, with its back-off.
  const Json state = f.state_json();
  EXPECT_EQ(state["failed"].dump(),
            Json({{"version", "1.4.0"}, {"reason", "The installer said: " + why}, {"retryInMinutes", 5}}).dump());
  EXPECT_EQ(state["error"], why);
  EXPECT_EQ(state["downloading"], false);
  EXPECT_EQ(state["ready"], nullptr);
  EXPECT_EQ(f.screen()["screen"], "update");
  EXPECT_EQ(f.screen()["failed"], true);
  EXPECT_TRUE(f.screen()["reason"].get<std::string>().starts_with("Tolvey 1.4.0 could not be installed. The "
                                                                  "installer said: " + why));
  EXPECT_EQ(f.state->problems.take().back()["detail"], why);
  EXPECT_FALSE(f.state->keeper.get());  // nothing was stopped, so nothing starts

  // The loop's next checks wait for the back-off; the person's asks again,
  // and still fetches nothing.
  check_for_update(*f.state, false);
  EXPECT_EQ(f.memory().attempts, 1u);
  check_for_update(*f.state, true);
  f.settle();
  EXPECT_EQ(f.memory().attempts, 2u);
  EXPECT_EQ(t.asked("/pkg.tar.gz"), 0);
}

TEST(AppUpdateTest, AFailingInstallLeavesTheRunningHelperAlone) {
  UpdatingTolvey t("1.4.0");
  t.ship(app_package("1.3.9"));  // its program names another version
  WorkingHelper f(0);
  update_settings().install = nullptr;  // the folder install itself
  f.choose_server(t.address());
  f.start_helper();
  const auto pid = f.state->keeper.get()->helper_pid();
  ASSERT_TRUE(pid);
  check_for_update(*f.state, false);
  f.settle();
  EXPECT_TRUE(f.logged("update: installing 1.4.0 by itself (no card is working)"));
  ASSERT_TRUE(f.memory().failure);
  EXPECT_EQ(f.memory().failure->reason,
            "The installer said: Tolvey 1.4.0 does not start on this computer (it says it is 1.3.9).");
  EXPECT_FALSE(f.app->restarted);
  // The helper was never asked to stop and is the one that ran before.
  EXPECT_EQ(f.stops_received(), 0);
  EXPECT_EQ(f.helper_pids(), std::vector<pid_t>{static_cast<pid_t>(*pid)});
  EXPECT_EQ(f.state->keeper.get()->helper_pid(), pid);
  EXPECT_EQ(::kill(static_cast<pid_t>(*pid), 0), 0);
}

TEST(AppUpdateTest, ASuccessfulInstallStopsTheHelperOnlyToChangePlaces) {
  UpdatingTolvey t("1.4.0");
  WorkingHelper f(0);
  std::vector<std::string> order;
  update_settings().install = [&](const UpdateRelease&, const std::string&,
                                  const std::function<Status()>& before_swap) -> Status {
    order.push_back(f.stops_received() == 0 ? "prepared, helper running" : "prepared, helper stopped");
    Status stopped = before_swap();
    order.push_back(f.state->keeper.get() ? "swapped, keeper held" : "swapped, keeper gone");
    return stopped;
  };
  f.choose_server(t.address());
  f.start_helper();
  check_for_update(*f.state, false);
  f.settle();
  EXPECT_EQ(order, (std::vector<std::string>{"prepared, helper running", "swapped, keeper gone"}));
  EXPECT_EQ(f.stops_received(), 1);
  EXPECT_TRUE(f.app->restarted);
}

TEST(AppUpdateTest, QuitDuringACheckAndAnInstallLeavesNoHelper) {
  UpdatingTolvey t("1.4.0");
  // The check's download is still under way when the quit comes.
  t.server.route("/pkg.tar.gz", {.body = t.package, .head_delay = 3000ms});
  WorkingHelper f(0);
  f.choose_server(t.address());
  f.start_helper();
  // An install under way: it fails once the quit has run.
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  std::atomic<int> installs{0};
  update_settings().install = [&](const UpdateRelease&, const std::string&, const std::function<Status()>&) -> Status {
    ++installs;
    released.wait();
    return fail("disk full");
  };
  ready_update().put(UpdateRelease{.version = "1.4.0", .signature = t.signature}, t.package);
  std::atomic<bool> installed{false}, checked{false};
  std::thread install([&] {
    (void)install_update_now(*f.state);
    installed = true;
  });
  std::thread check([&] {
    check_for_update(*f.state, true);
    checked = true;
  });
  ASSERT_TRUE(pump_until(f, [&] { return installs > 0 && f.memory().downloading; }));

  quit_app_now(*f.state);
  go.set_value();
  EXPECT_TRUE(pump_until(f, [&] { return installed && checked; }));
  install.join();
  check.join();
  f.settle();
  EXPECT_EQ(f.memory().ready, "1.4.0");  // the check fetched it, and installed nothing more
  EXPECT_EQ(installs.load(), 1);
  EXPECT_FALSE(f.state->keeper.get());
  for (pid_t pid : f.helper_pids()) EXPECT_EQ(::kill(pid, 0), -1) << pid;
}

TEST(AppUpdateTest, AServerBackOnThisVersionDropsTheReadyOne) {
  UpdatingTolvey t("1.4.0");
  WorkingHelper f;
  f.fetch_from(t);
  ASSERT_EQ(f.screen()["screen"], "update");
  ASSERT_FALSE(ready_update().empty());

  t.version = "0.1.2";  // the server names this app's version again
  t.describe("/update/{system}.json");
  check_for_update(*f.state, false);
  f.settle();
  EXPECT_TRUE(ready_update().empty());
  EXPECT_EQ(f.state_json()["ready"], nullptr);
  EXPECT_EQ(f.screen()["screen"], "server");  // the question is gone

  // "Restart now" from a page that still shows it installs nothing.
  f.load("main", f.local_page());
  EXPECT_EQ(f.call("main", "update_restart"), error("No new Tolvey is ready yet."));
  EXPECT_TRUE(f.installs.empty());
  EXPECT_FALSE(f.app->restarted);
}

TEST(AppUpdateTest, AServerBackDuringAFetchKeepsNothingOfIt) {
  UpdatingTolvey t("1.4.0");
  std::promise<void> go;
  t.hold_package(go.get_future().share());
  UpdateFixture f;
  f.install_result = fail("disk full");  // an install would show, and end nothing
  f.choose_server(t.address());
  // The loop's check fetches 1.4.0; its download is held.
  std::atomic<bool> first_done{false};
  std::thread first([&] {
    check_for_update(*f.state, false);
    first_done = true;
  });
  ASSERT_TRUE(pump_until(f, [&] { return t.asked("/held.tar.gz") == 1; }));

  // The tray's check finds the server back at this app's version.
  t.version = "0.1.2";
  t.describe("/update/{system}.json");
  check_for_update(*f.state, true);
  f.settle();
  EXPECT_EQ(f.memory().wanted, std::nullopt);
  EXPECT_FALSE(f.memory().downloading);
  // It names 1.4.0 again before the held fetch ends: no second fetch.
  t.version = "1.4.0";
  t.describe("/update/{system}.json");
  check_for_update(*f.state, true);
  f.settle();
  EXPECT_EQ(t.asked("/update/linux.json"), 1);

  go.set_value();
  ASSERT_TRUE(pump_until(f, [&] { return first_done.load(); }));
  first.join();
  f.settle();
  // What the held fetch brought is neither kept nor installed.
  EXPECT_TRUE(f.logged("update: the server went back to 0.1.2 while 1.4.0 was fetched: it is dropped"));
  EXPECT_TRUE(ready_update().empty());
  EXPECT_EQ(f.memory().ready, std::nullopt);
  EXPECT_TRUE(f.installs.empty());

  // Once it has ended, a check fetches the server's version and goes on.
  check_for_update(*f.state, true);
  f.settle();
  EXPECT_EQ(t.asked("/held.tar.gz"), 2);
  EXPECT_EQ(f.installs, std::vector<std::string>{"1.4.0:" + std::to_string(t.package.size())});
}

TEST(AppUpdateTest, TheLoopChecksAtOnceThenAfterEachWait) {
  UpdatingTolvey t("0.1.2");
  UpdateFixture f;
  f.choose_server(t.address());
  update_settings().interval = 300s;
  std::thread loop([weak = std::weak_ptr<AppState>(f.state)] { update_loop(weak); });
  for (int i = 0; i < 2000 && t.asked("/tolvey-app.json") < 3; ++i) std::this_thread::sleep_for(10ms);
  f.state->quitting.store(true);
  loop.join();
  EXPECT_GE(t.asked("/tolvey-app.json"), 3);
  // Every wait was the loop's interval on the (fake) clock.
  EXPECT_GE(f.clock.mono() - MonoTime{}, std::chrono::duration_cast<MonoTime::duration>(3 * 300s - 300s));
}

TEST(AppUpdateTest, TrayTextFollowsTheMemory) {
  UpdateFixture f;
  EXPECT_EQ(update_menu_label(*f.state), "Check for updates");
  update_store().with([](UpdateMemory& m) { m.downloading = true; });
  EXPECT_EQ(update_menu_label(*f.state), "Getting the new Tolvey…");
  update_store().with([](UpdateMemory& m) { m.ready = "1.4.0"; });
  EXPECT_EQ(update_menu_label(*f.state), "Restart for Tolvey 1.4.0");
}

}  // namespace
}  // namespace tolvey::apptest
