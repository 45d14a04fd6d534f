// The keeper with the fake helper as a real child process.
#include "server/keeper.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/fileio.h"
#include "common/test_dir.h"
#include "server/build_sweep.h"
#include "server/keeper_slot.h"

namespace tolvey {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Written into the build's helper.json; the first test expects the keeper's state.build to equal
// it.
constexpr const char* kBuild = "1.0.0 (2025-01-01, abc1234)";

// Log lines and events, as the keeper's callbacks deliver them.
class Recorder {
 public:
  // Each log line is appended under the recorder's lock, and every waiter is woken.
  LogFn log_fn() {
    return [this](std::string_view t) { add(logs_, std::string(t)); };
  }
  // The test's own on_event runs before the event is recorded, so its reaction (advancing the
  // clock, sleeping, or stopping the keeper) has happened before any wait_state can see that
  // event.
  KeeperEventFn event_fn() {
    return [this](const Json& e) {
      if (on_event) on_event(e);
      add(events_, e);
    };
  }
  // Holds mu_ while pred runs, so a predicate may read logs_ and events_ directly. It returns
  // false once the limit passes without pred becoming true.
  template <class Pred>
  bool wait(Pred pred, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return pred(); });
  }
  bool wait_log(const std::string& prefix, int count = 1) {
    return wait([&] { return count_logs(prefix) >= count; });
  }
  int count_logs(const std::string& prefix) const {  // call under wait() or after
    int n = 0;
    // starts_with gives a bool, and adding it counts each matching line once.
    for (const auto& l : logs_) n += l.starts_with(prefix);
    return n;
  }
  // True if any recorded keeper event carried the state, not only the latest one.
  bool wait_state(const std::string& s) {
    return wait([&] {
      for (const auto& e : events_)
        if (e.value("event", "") == "keeper" && e["state"]["state"] == s) return true;
      return false;
    });
  }
  std::vector<std::string> logs() {
    std::lock_guard lock(mu_);
    return logs_;
  }
  std::vector<Json> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  // The keeper states in the order they arrived, taken from a copy of the events made under the
  // lock.
  std::vector<std::string> states() {
    std::vector<std::string> out;
    for (const auto& e : events())
      if (e.value("event", "") == "keeper") out.push_back(e["state"]["state"]);
    return out;
  }
  std::function<void(const Json&)> on_event;

 private:
  // The push happens under the lock, and the notify comes after the lock is released.
  template <class T>
  void add(std::vector<T>& to, T v) {
    {
      std::lock_guard lock(mu_);
      to.push_back(std::move(v));
    }
    cv_.notify_all();
  }
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> logs_;
  std::vector<Json> events_;
};

// Fake time that records the keeper thread's sleeps; every sleep also yields
// a moment of real time so the child processes can move on.
class RecordingClock final : public Clock {
 public:
  // Wall time moves in step with the fake monotonic time, offset from the zero WallTime.
  WallTime wall() const override { return WallTime{} + (mono() - MonoTime{}); }
  MonoTime mono() const override {
    std::lock_guard lock(mu_);
    return now_;
  }
  // Every sleep moves the fake time forward, but only sleeps made on the thread named
  // "helper-keeper" are recorded. A real millisecond passes each time so the child processes can
  // make progress.
  void sleep_for(std::chrono::nanoseconds d) override {
    // Sixteen bytes is the pthread limit for a thread name, including its terminating NUL.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    {
      std::lock_guard lock(mu_);
      now_ += d;
      if (std::string(name) == "helper-keeper")
        keeper_sleeps_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d));
    }
    std::this_thread::sleep_for(1ms);
  }
  // Moves the fake time without recording a sleep; the back-off reset test uses it to make a run
  // look long.
  void advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu_);
    now_ += d;
  }
  std::vector<std::chrono::milliseconds> keeper_sleeps() const {
    std::lock_guard lock(mu_);
    return keeper_sleeps_;
  }

 private:
  mutable std::mutex mu_;
  MonoTime now_{std::chrono::hours(1)};
  std::vector<std::chrono::milliseconds> keeper_sleeps_;
};

// Short waits so that tests on the real clock finish quickly; the back-off grows from 50 ms and
// stops at 400 ms.
KeeperTimings fast_timings() {
  KeeperTimings t;
  t.wait_pass = 20ms;
  t.fail_pass = 300ms;
  t.backoff_first = 50ms;
  t.backoff_max = 400ms;
  t.stop_answer = 400ms;
  t.stop_watch = 800ms;
  t.restart_watch = 800ms;
  t.poll = 20ms;
  t.write_limit = 300ms;
  return t;
}

// One JSON object per line; a line that is not JSON makes Json::parse throw.
std::vector<Json> read_jsonl(const fs::path& p) {
  std::vector<Json> out;
  std::ifstream in(p);
  std::string line;
  while (std::getline(in, line)) out.push_back(Json::parse(line));
  return out;
}

// Each fixture copies FAKE_HELPER into home/bin/b1 as "tolvey" beside a helper.json holding
// kBuild. The tests read the helper's scenario, runs and received lines as files under the same
// home.
struct KeeperFixture {
  TestDir home;
  fs::path build = home / "bin" / "b1";
  Recorder rec;
  KeeperConfig config;
  std::optional<std::string> hold;
  KeeperHandle keeper;

  KeeperFixture() {
    fs::create_directories(build);
    fs::copy_file(FAKE_HELPER, build / "tolvey");
    write_text(build / "helper.json", std::string(R"x({"build":")x") + kBuild + "\"}");
    config.home = home.path();
    config.builtin.version = "1.0.0";
    config.builtin.label = "1.0.0 (2025-01-01, abc1234)";
    config.log = rec.log_fn();
    config.on_event = rec.event_fn();
    // The plan reads hold each time it is called, so a hold set before start() reaches the helper.
    config.plan_provider = [this](const fs::path&, const BuiltinHelper&) -> LaunchPlan {
      return RunPlan{build, hold};
    };
    config.timings = fast_timings();
  }
  // Stops and waits out a keeper that is still held, so a test that ends on a failed assertion
  // does not leave the thread or the child running.
  ~KeeperFixture() {
    if (keeper) {
      keeper_stop(keeper);
      EXPECT_TRUE(keeper->wait_thread_end(20s));
    }
  }
  void scenario(const std::string& json) { write_text(home / "fake-helper.json", json); }
  // The keeper is built from config at this moment, so every change to config must come before
  // start().
  void start() {
    keeper = new_keeper(config);
    spawn_keeper(keeper);
  }
  std::vector<Json> runs() { return read_jsonl(home / "fake-helper-runs.jsonl"); }
  std::vector<std::string> received() {
    std::vector<std::string> out;
    for (auto& r : read_jsonl(home / "fake-helper-received.jsonl")) out.push_back(r["line"]);
    return out;
  }
  // After the stop and the wait for the thread, the handle is dropped, so the destructor has
  // nothing left to do.
  void stop() {
    keeper_stop(keeper);
    EXPECT_TRUE(keeper->wait_thread_end(20s));
    keeper.reset();
  }
};

TEST(KeeperTest, RunsTheHelperAndReportsItsState) {
  KeeperFixture f;
  // Of these inherited variables, TOLVEY_APP_HOLD and BUN_BE_BUN are expected to be gone from the
  // child's environment, while TOLVEY_APP_TOAST passes through because the build has no card
  // program.
  f.config.base_env.set("TOLVEY_APP_HOLD", "left over");
  f.config.base_env.set("BUN_BE_BUN", "1");
  f.config.base_env.set("TOLVEY_APP_TOAST", "inherited");
  f.start();
  ASSERT_TRUE(f.rec.wait_state("running"));
  HelperState s = keeper_state(f.keeper);
  EXPECT_EQ(s.build, kBuild);
  EXPECT_EQ(s.version, "0.0.0-fake");

  auto runs = f.runs();
  ASSERT_EQ(runs.size(), 1u);
  const Json& run = runs[0];
  EXPECT_EQ(run["args"], Json::array({"run", "--app"}));
  EXPECT_EQ(run["cwd"], f.home.path().string());
  // Only descriptors 0, 1 and 2 are open in the child, and a pgid equal to its pid means the
  // helper leads its own process group.
  EXPECT_EQ(run["fds"], Json::array({0, 1, 2}));
  EXPECT_EQ(run["pgid"], run["pid"]);
  EXPECT_EQ(run["env"]["TOLVEY_APP_VERSION"], "1.0.0");
  EXPECT_EQ(run["env"]["TOLVEY_APP_BUILD"], "1.0.0 (2025-01-01, abc1234)");
  EXPECT_EQ(run["env"]["TOLVEY_APP_TOAST"], "inherited");
  EXPECT_FALSE(run["env"].contains("TOLVEY_APP_HOLD"));
  EXPECT_FALSE(run["env"].contains("BUN_BE_BUN"));

  f.stop();
  // The only line the helper received is the stop request with id 1.
  EXPECT_EQ(f.received(), std::vector<std::string>{R"({"cmd":"stop","id":1})"});
  auto logs = f.rec.logs();
  // The end with exit code 0 is the only line logged during a normal run and stop.
  EXPECT_EQ(logs, std::vector<std::string>{"keeper: the helper ended (exit code: 0)"});
  // Stopped while it ran: no "starting" after its end.
  auto states = f.rec.states();
  EXPECT_EQ(states.back(), "stopped");
  // The state just before "stopped" is "running".
  EXPECT_EQ(states[states.size() - 2], "running");
}

TEST(KeeperTest, HeldHelperAndItsCardProgram) {
  KeeperFixture f;
  // The plan's hold gives the "held" state with this detail, reaches the child as TOLVEY_APP_HOLD,
  // and is logged.
  f.hold = "This app's helper is older than your server's, x. The app gets your server's first.";
  // A file named cardwick in the build folder makes TOLVEY_APP_TOAST point at it in place of any
  // inherited value.
  write_text(f.build / "cardwick", "cards");
  f.start();
  ASSERT_TRUE(f.rec.wait_state("held"));
  EXPECT_EQ(keeper_state(f.keeper).detail, f.hold);
  auto env = f.runs()[0]["env"];
  EXPECT_EQ(env["TOLVEY_APP_HOLD"], *f.hold);
  EXPECT_EQ(env["TOLVEY_APP_TOAST"], (f.build / "cardwick").string());
  EXPECT_EQ(f.rec.logs()[0], "keeper: the helper starts held: " + *f.hold);
}

TEST(KeeperTest, AskHelper) {
  KeeperFixture f;
  // Per command, the scenario holds a reply, a refusal message, or no answer at all.
  f.scenario(R"({"replies":{"folder":{"folder":"/repo"}},"refuse":{"retry":"Not now.","plain":""},
                 "noReply":["login-collect"]})");
  // Not running yet: fails at once, whatever its limit.
  f.keeper = new_keeper(f.config);
  // Before spawn_keeper the ask fails at once, even with a limit of 60 s.
  EXPECT_EQ(ask_helper(f.keeper, Json{{"cmd", "retry"}}, 60s).error(), "The helper is not running.");
  spawn_keeper(f.keeper);
  ASSERT_TRUE(f.rec.wait_state("running"));

  auto folder = ask_helper(f.keeper, Json{{"cmd", "folder"}, {"key", "k"}}, 5s);
  ASSERT_TRUE(folder.ok()) << folder.error();
  // The reply carries the request's id, 2 here as the received line below shows, together with ok
  // and the scenario's fields.
  EXPECT_EQ(dump_json(*folder), R"({"reply":2,"ok":true,"folder":"/repo"})");
  EXPECT_EQ(ask_helper(f.keeper, Json{{"cmd", "retry"}}, 5s).error(), "Not now.");
  // A refusal with an empty message gives an empty error string.
  EXPECT_EQ(ask_helper(f.keeper, Json{{"cmd", "plain"}}, 5s).error(), "");
  // No answer comes, so the request fails once its 200 ms limit runs out.
  EXPECT_EQ(ask_helper(f.keeper, Json{{"cmd", "login-collect"}}, 200ms).error(),
            "The helper did not answer in time.");

  // A request waiting when the helper ends fails before its limit.
  std::thread ender([&] {
    // A wait whose predicate is always false works as a 300 ms pause.
    f.rec.wait([&] { return false; }, 300ms);
    ::kill(static_cast<pid_t>(*f.keeper->helper_pid()), SIGKILL);
  });
  // The kill ends the wait with "The helper stopped." long before its 60 s limit.
  EXPECT_EQ(ask_helper(f.keeper, Json{{"cmd", "login-collect"}}, 60s).error(), "The helper stopped.");
  ender.join();
  EXPECT_EQ(f.received()[0], R"({"cmd":"folder","id":2,"key":"k"})");
}

TEST(KeeperTest, OutputLinesOfEveryKind) {
  KeeperFixture f;
  // The scenario asks for CRLF line ends, an echo of each request, stderr lines (one holding an
  // escape character), JSON reports, and plain stdout lines (one holding a carriage return).
  f.scenario(R"({"crlf":true,"echo":true,"err":["warn \u001b[31mred","second"],
     "reports":[{"event":"state","state":"running","working":2},{"event":"open","path":"/x"},
                {"reply":99,"ok":true}],
     "out":["plain words","fake\u000d2000-01-01T00:00:00Z forged"]})");
  f.start();
  // Waits for both plain stdout lines and both stderr lines before sending the ask.
  ASSERT_TRUE(f.rec.wait_log("helper said", 2));
  ASSERT_TRUE(f.rec.wait_log("helper stderr: ", 2));
  (void)ask_helper(f.keeper, Json{{"cmd", "login-start"}, {"anonKey", "sk-secret"}}, 2s);
  ASSERT_TRUE(f.rec.wait_log("helper said", 3));
  auto logs = f.rec.logs();
  auto has = [&](const std::string& l) {
    return std::find(logs.begin(), logs.end(), l) != logs.end();
  };
  EXPECT_TRUE(has("helper said (not a line of ours): plain words"));
  // The carriage return is logged as the two characters \r, so it cannot start what looks like a
  // new log line.
  EXPECT_TRUE(has("helper said (not a line of ours): fake\\r2000-01-01T00:00:00Z forged"));
  EXPECT_TRUE(has("helper stderr: warn \\u001b[31mred"));
  EXPECT_TRUE(has("helper stderr: second"));
  // The echoed request shows anonKey as "[hidden]", with its keys in sorted order.
  EXPECT_TRUE(has(R"(helper said (not a line of ours): echo: {"anonKey":"[hidden]","cmd":"login-start","id":1})"))
      << ::testing::PrintToString(logs);
  // No log line holds the secret itself.
  for (const auto& l : logs) EXPECT_EQ(l.find("sk-secret"), std::string::npos) << l;
  // The report with "working":2 is reflected in the keeper's state.
  EXPECT_EQ(keeper_state(f.keeper).working, 2u);
  auto events = f.rec.events();
  int opens = 0;
  // The open report is passed on as an event exactly once.
  for (const auto& e : events) opens += e.value("event", "") == "open" && e["path"] == "/x";
  EXPECT_EQ(opens, 1);
}

TEST(KeeperTest, InvalidUtf8EndsTheReading) {
  KeeperFixture f;
  // With onEof and onStop set to ignore, the helper survives both its input closing and the stop
  // request, so only the kill ends it.
  f.scenario(R"({"out":[{"hex":"7b22ff"}],"onEof":"ignore","onStop":"ignore"})");
  f.start();
  // The reading ends, its input is closed; the helper runs on until the stop kills it.
  ASSERT_TRUE(f.rec.wait_state("running"));
  f.stop();
  EXPECT_EQ(f.rec.logs().back(), "keeper: the helper ended (signal: 9 (SIGKILL))");
}

TEST(KeeperTest, BackoffAfterQuickExits) {
  KeeperFixture f;
  RecordingClock clock;
  f.config.clock = &clock;
  // The default timings run on fake time: the back-off starts at 1 s, doubles, and is capped at 60
  // s.
  f.config.timings = KeeperTimings{};  // the real waits, on fake time
  f.scenario(R"({"exitAtOnce":3})");
  std::atomic<int> plans{0};
  f.config.plan_provider = [&](const fs::path&, const BuiltinHelper&) -> LaunchPlan {
    // The tenth plan fails, which logs "keeper: enough" and ends the runs.
    if (++plans > 9) return FailPlan{"enough"};
    return RunPlan{f.build, {}};
  };
  f.start();
  ASSERT_TRUE(f.rec.wait_log("keeper: enough"));
  f.stop();
  auto sleeps = clock.keeper_sleeps();
  // Nine quick exits: 1, 2, 4, 8, 16 and 32 s, then 64 s capped to 60 s, three times.
  std::vector<std::chrono::milliseconds> want = {1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s};
  ASSERT_GE(sleeps.size(), want.size());
  sleeps.resize(want.size());
  EXPECT_EQ(sleeps, want);
  // Each of the nine runs exits with code 3.
  EXPECT_EQ(f.rec.count_logs("keeper: the helper ended (exit code: 3)"), 9);
}

TEST(KeeperTest, ARunOfMoreThanAMinuteResetsTheBackoff) {
  KeeperFixture f;
  RecordingClock clock;
  f.config.clock = &clock;
  f.config.timings = KeeperTimings{};
  f.scenario(R"({"exitAfterMs":30})");
  // How long each run lasts on the fake clock, in seconds.
  const int run_seconds[] = {0, 0, 0, 61, 60, 0};
  std::atomic<int> runs{0};
  f.rec.on_event = [&](const Json& e) {
    if (e.value("event", "") == "keeper" && e["state"]["state"] == "running")
      clock.advance(std::chrono::seconds(run_seconds[std::min(runs.load() - 1, 5)]));
  };
  f.config.on_event = f.rec.event_fn();
  f.config.plan_provider = [&](const fs::path&, const BuiltinHelper&) -> LaunchPlan {
    if (++runs > 6) return FailPlan{"enough"};
    return RunPlan{f.build, {}};
  };
  f.start();
  ASSERT_TRUE(f.rec.wait_log("keeper: enough"));
  f.stop();
  auto sleeps = clock.keeper_sleeps();
  // Runs one to three give 1, 2 and 4 s. Run four lasted 61 s, more than a minute, so the back-off
  // starts over at 1 s. Run five lasted exactly 60 s, which does not reset it, so 2 s follows,
  // then 4 s.
  std::vector<std::chrono::milliseconds> want = {1s, 2s, 4s, 1s, 2s, 4s};
  ASSERT_GE(sleeps.size(), want.size());
  sleeps.resize(want.size());
  EXPECT_EQ(sleeps, want);
}

TEST(KeeperTest, RestartStartsTheNextHelperWithoutBackoff) {
  KeeperFixture f;
  // With a back-off this long, only a restart without it can pass.
  f.config.timings.backoff_first = 120s;
  f.config.timings.backoff_max = 120s;
  f.config.timings.restart_watch = 60s;
  f.start();
  ASSERT_TRUE(f.rec.wait_state("running"));
  auto first = f.keeper->helper_pid();
  // Two requests at once stop one helper; the next one runs on.
  restart_helper(f.keeper);
  restart_helper(f.keeper);
  ASSERT_TRUE(f.rec.wait([&] {
    auto pid = f.keeper->helper_pid();
    // Waits for a new pid and exactly one logged end.
    return pid && pid != first && f.rec.count_logs("keeper: the helper ended") == 1;
  }));
  auto second = f.keeper->helper_pid();
  // A half-second pause to see that the second helper keeps running.
  f.rec.wait([] { return false; }, 500ms);
  EXPECT_EQ(f.keeper->helper_pid(), second);
  EXPECT_EQ(f.runs().size(), 2u);
  EXPECT_EQ(f.rec.logs()[0], "keeper: the helper ended (exit code: 0)");
  // The stop requests reached only the first helper.
  int to_second = 0;
  // Counts received lines that came from the second helper's pid.
  for (auto& r : read_jsonl(f.home / "fake-helper-received.jsonl")) to_second += r["pid"] == *second;
  EXPECT_EQ(to_second, 0);
}

TEST(KeeperTest, RestartWithNoHelperDoesNothing) {
  KeeperFixture f;
  f.config.plan_provider = [](const fs::path&, const BuiltinHelper&) -> LaunchPlan {
    return FailPlan{"no build"};
  };
  f.start();
  ASSERT_TRUE(f.rec.wait_state("failed"));
  restart_helper(f.keeper);
  f.stop();
  // No helper ever ran, so nothing was received and the file was never written.
  EXPECT_FALSE(fs::exists(f.home / "fake-helper-received.jsonl"));
  // The restart with no helper publishes no state of its own.
  EXPECT_EQ(f.rec.states(), (std::vector<std::string>{"failed", "stopped"}));
}

TEST(KeeperTest, StopSequenceBranches) {
  struct Case {
    const char* scenario;
    const char* ended;
  };
  // The four ways a helper can react to a stop, each paired with the end the keeper should log.
  const Case cases[] = {
      {"{}", "exit code: 0"},                                   // answers and ends
      {R"({"onStop":"ignore"})", "exit code: 0"},               // ends when its input closes
      {R"({"onStop":"ignore","onEof":"ignore"})", "signal: 9 (SIGKILL)"},  // killed
      {R"({"closeOutput":true,"onStop":"ignore","onEof":"ignore"})", "signal: 9 (SIGKILL)"},  // output closed, runs on
  };
  for (const auto& c : cases) {
    KeeperFixture f;
    f.scenario(c.scenario);
    f.start();
    ASSERT_TRUE(f.rec.wait_state("running")) << c.scenario;
    auto pid = f.keeper->helper_pid();
    f.stop();
    EXPECT_EQ(f.rec.logs().back(), std::string("keeper: the helper ended (") + c.ended + ")")
        << c.scenario;
    EXPECT_EQ(f.rec.states().back(), "stopped");
    ASSERT_TRUE(pid);
    // A non-zero result from kill(pid, 0) shows the process is gone.
    EXPECT_NE(::kill(static_cast<pid_t>(*pid), 0), 0) << "still running: " << c.scenario;
  }
}

// A stop returns only once the keeper thread has logged the helper's end and
// published "stopped", however slowly that last state goes out: a quit that
// went on meanwhile could end the process first. Each way the helper ends.
TEST(KeeperTest, AStopReturnsAfterTheLastState) {
  const char* scenarios[] = {"{}", R"({"onStop":"ignore"})", R"({"onStop":"ignore","onEof":"ignore"})",
                             R"({"closeOutput":true,"onStop":"ignore","onEof":"ignore"})"};
  // The scenarios run in two rounds, each round with fresh fixtures.
  for (int round = 0; round < 2; ++round) {
    for (const char* scenario : scenarios) {
      SCOPED_TRACE(scenario);
      KeeperFixture f;
      // Delivering "stopped" takes 300 ms, and keeper_stop must still not return before that
      // delivery.
      f.rec.on_event = [](const Json& e) {
        if (e.value("event", "") == "keeper" && e["state"]["state"] == "stopped") std::this_thread::sleep_for(300ms);
      };
      f.scenario(scenario);
      f.start();
      ASSERT_TRUE(f.rec.wait_state("running"));
      // keeper_stop alone, with no wait for the thread's end, so the checks below see exactly what
      // the stop returned after.
      keeper_stop(f.keeper);
      const auto logs = f.rec.logs();
      EXPECT_TRUE(!logs.empty() && logs.back().starts_with("keeper: the helper ended (")) << ::testing::PrintToString(logs);
      EXPECT_EQ(f.rec.states().back(), "stopped");
      // A second stop on the same keeper, which also waits for the thread and drops the handle.
      f.stop();
    }
  }
}

// A stop waits for no sleep of the keeper thread (it ends when the sleep
// does), and a stop from the keeper thread's own event does not wait for
// itself.
TEST(KeeperTest, AStopWaitsForNoSleepingThreadNorForItself) {
  {
    KeeperFixture f;
    // A failing plan makes the keeper sleep 3 s between attempts; the stop must return within 2 s
    // rather than wait out that sleep.
    f.config.timings.fail_pass = 3s;
    f.config.timings.thread_end = 20s;
    f.config.plan_provider = [](const fs::path&, const BuiltinHelper&) -> LaunchPlan { return FailPlan{"no"}; };
    f.start();
    ASSERT_TRUE(f.rec.wait_state("failed"));
    const auto begun = std::chrono::steady_clock::now();
    keeper_stop(f.keeper);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 2s);
    f.stop();
    EXPECT_EQ(f.rec.states().back(), "stopped");
  }
  {
    KeeperFixture f;
    f.config.timings.thread_end = 20s;
    std::optional<std::chrono::steady_clock::duration> took;
    f.rec.on_event = [&](const Json& e) {
      // The stop is made only once, from inside the keeper thread's own "running" event, and it
      // must not wait for that same thread.
      if (took || e.value("event", "") != "keeper" || e["state"]["state"] != "running") return;
      const auto begun = std::chrono::steady_clock::now();
      keeper_stop(f.keeper);
      took = std::chrono::steady_clock::now() - begun;
    };
    f.start();
    // The thread still ends by itself after a stop made from its own event.
    ASSERT_TRUE(f.keeper->wait_thread_end(20s));
    ASSERT_TRUE(took);
    // The stop made on the keeper thread took less than 10 s.
    EXPECT_LT(*took, 10s);
    EXPECT_EQ(f.rec.states().back(), "stopped");
  }
}

TEST(KeeperTest, StopWhileThePlanFails) {
  KeeperFixture f;
  f.config.plan_provider = [](const fs::path&, const BuiltinHelper&) -> LaunchPlan {
    return FailPlan{"could not copy the helper into x: disk full"};
  };
  f.start();
  ASSERT_TRUE(f.rec.wait_state("failed"));
  EXPECT_EQ(keeper_state(f.keeper).detail, "could not copy the helper into x: disk full");
  EXPECT_EQ(f.rec.logs()[0], "keeper: could not copy the helper into x: disk full");
  f.stop();
  EXPECT_EQ(f.rec.states().back(), "stopped");
}

// A stop that comes while the keeper is between its plan and the helper's
// start finds no helper to stop; the helper started after it must not run on.
TEST(KeeperTest, AStopWhileTheHelperIsBeingStartedEndsItToo) {
  KeeperFixture f;
  std::mutex mu;
  std::condition_variable cv;
  bool in_plan = false, go = false;
  // The plan reports that it has been entered and then blocks until the test sets go.
  f.config.plan_provider = [&](const fs::path&, const BuiltinHelper&) -> LaunchPlan {
    std::unique_lock lock(mu);
    in_plan = true;
    cv.notify_all();
    cv.wait(lock, [&] { return go; });
    return RunPlan{f.build, std::nullopt};
  };
  f.start();
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return in_plan; }));
  }
  // The stop is made while the plan is blocked, so there is no helper yet to stop.
  keeper_stop(f.keeper);  // no helper yet: nothing to stop (the thread, held in its plan, is not waited out)
  {
    std::lock_guard lock(mu);
    go = true;
  }
  cv.notify_all();
  EXPECT_TRUE(f.keeper->wait_thread_end(20s));
  EXPECT_EQ(f.rec.states().back(), "stopped");
  // Every helper that was started must be gone once the thread has ended.
  for (const auto& run : f.runs()) EXPECT_NE(::kill(static_cast<pid_t>(run["pid"].get<std::int64_t>()), 0), 0);
  f.keeper.reset();
}

TEST(KeeperTest, WaitPlanShowsItsNote) {
  KeeperFixture f;
  std::atomic<int> n{0};
  f.config.plan_provider = [&](const fs::path&, const BuiltinHelper&) -> LaunchPlan {
    // The first three plans wait with the same note, and the fourth runs the helper.
    if (++n < 4) return WaitPlan{"Checking which helper your server runs…"};
    return RunPlan{f.build, {}};
  };
  f.start();
  ASSERT_TRUE(f.rec.wait_state("running"));
  auto first = f.rec.events()[0];
  EXPECT_EQ(first["state"]["state"], "starting");
  EXPECT_EQ(first["state"]["detail"], "Checking which helper your server runs…");
  // The same note again publishes nothing.
  EXPECT_EQ(f.rec.states(), (std::vector<std::string>{"starting", "running"}));
}

TEST(KeeperTest, AHelperThatStopsReadingCannotHoldAWriter) {
  KeeperFixture f;
  f.scenario(R"({"readInput":false})");
  f.start();
  ASSERT_TRUE(f.rec.wait_state("running"));
  // A 256 KiB request to a helper that never reads blocks the write, and write_limit (300 ms in
  // fast_timings) ends it.
  std::string big(256 * 1024, 'k');
  EXPECT_EQ(ask_helper(f.keeper, Json{{"cmd", "folder"}, {"key", big}}, 60s).error(),
            "The helper did not answer in time.");
  // Its input is closed now: later requests fail at once.
  EXPECT_EQ(ask_helper(f.keeper, Json{{"cmd", "retry"}}, 60s).error(), "The helper is not running.");
  f.stop();
  EXPECT_EQ(f.rec.logs().back(), "keeper: the helper ended (signal: 9 (SIGKILL))");
}

TEST(KeeperTest, AHelperThatDoesNotStart) {
  KeeperFixture f;
  // With the program removed, each start fails, and the error text is logged.
  fs::remove(f.build / "tolvey");
  std::atomic<int> n{0};
  f.config.plan_provider = [&](const fs::path&, const BuiltinHelper&) -> LaunchPlan {
    if (++n > 2) return FailPlan{"enough"};
    return RunPlan{f.build, {}};
  };
  f.start();
  ASSERT_TRUE(f.rec.wait_log("keeper: enough"));
  EXPECT_EQ(f.rec.logs()[0], "keeper: the helper did not start: No such file or directory");
}

// Kills, when it goes, the processes a helper left behind (pids in a file).
struct LeftBehind {
  fs::path file;
  std::vector<pid_t> pids() const {
    std::vector<pid_t> out;
    for (const Json& r : read_jsonl(file)) out.push_back(r["pid"].get<pid_t>());
    return out;
  }
  ~LeftBehind() {
    for (pid_t pid : pids()) ::kill(pid, SIGKILL);
  }
};

// A helper that leaves a child holding its pipes and exits: the helper's own
// end counts, not the end of its output. The keeper logs the end, starts the
// next helper after the back-off, lets go of the old pipes and stops within
// its waits; the child is the helper's own matter and is left alone.
TEST(KeeperTest, AHelperThatExitsWhileItsChildHoldsItsPipes) {
  KeeperFixture f;
  LeftBehind children{f.home / "fake-helper-children.jsonl"};
  RecordingClock clock;
  f.config.clock = &clock;
  f.config.timings = KeeperTimings{};
  // Each helper leaves a child that lasts 60000 ms, writes a line to stderr, and exits with code
  // 7.
  f.scenario(R"({"leaveChild":60000,"exitCode":7,"err":["to the inherited error pipe"]})");
  std::atomic<int> plans{0};
  f.config.plan_provider = [&](const fs::path&, const BuiltinHelper&) -> LaunchPlan {
    // The third plan rewrites the scenario before that helper starts, so the third helper runs an
    // empty scenario.
    if (++plans == 3) f.scenario("{}");  // the third helper is an ordinary one
    return RunPlan{f.build, {}};
  };
  f.start();
  ASSERT_TRUE(f.rec.wait_log("keeper: the helper ended (exit code: 7)", 2));
  // The third plan is asked for after the second back-off.
  for (int i = 0; i < 2000 && plans < 3; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(plans, 3);
  const std::vector<pid_t> left = children.pids();
  ASSERT_GE(left.size(), 2u);
  // A weak_ptr shows below whether anything still holds the keeper after it is stopped.
  std::weak_ptr<Keeper> gone = f.keeper;
  f.stop();
  auto sleeps = clock.keeper_sleeps();
  ASSERT_GE(sleeps.size(), 2u);
  // The two quick exits bring back-offs of 1 s and then 2 s.
  EXPECT_EQ(sleeps[0], 1s);
  EXPECT_EQ(sleeps[1], 2s);
  // kill(pid, 0) returning 0 shows that each left-behind child is still running.
  for (pid_t pid : left) EXPECT_EQ(::kill(pid, 0), 0) << "a helper's child was killed: " << pid;
  // Nothing of ours waits on the old pipes any more: the keeper is let go.
  for (int i = 0; i < 2000 && !gone.expired(); ++i) std::this_thread::sleep_for(10ms);
  // The keeper must be freed once it is stopped, even though the children still hold the old
  // pipes.
  EXPECT_TRUE(gone.expired());
}

// A build is removed only when it has a .whole marker, is not the kept folder, and has no running
// program from it.
TEST(BuildSweepTest, RemovesOnlyUnusedCompleteBuilds) {
  TestDir home;
  auto bin = home / "bin";
  auto make = [&](const std::string& name, bool whole) {
    fs::create_directories(bin / name);
    fs::copy_file(FAKE_HELPER, bin / name / "tolvey");
    if (whole) write_text(bin / name / ".whole", "server x\n");
    return bin / name;
  };
  auto keep = make("keep", true);
  auto unused = make("unused", true);
  auto unfinished = make("unfinished", false);
  auto running = make("running", true);
  auto cards = make("cards", true);
  // /bin/sleep copied in as cardwick, so that a running cardwick keeps the cards build in use.
  fs::copy_file("/bin/sleep", cards / "cardwick");
  write_text(home / "fake-helper.json", R"({"onEof":"ignore"})");
  auto env = platform::Environment::current();
  auto a = platform::spawn_process({running / "tolvey", {}, home.path(), env});
  auto b = platform::spawn_process({cards / "cardwick", {"30"}, home.path(), env});
  ASSERT_TRUE(a.ok() && b.ok());
  sweep_builds(bin, keep);
  EXPECT_TRUE(fs::exists(keep));
  EXPECT_FALSE(fs::exists(unused));
  // Without a .whole marker the folder counts as unfinished and is kept.
  EXPECT_TRUE(fs::exists(unfinished));
  EXPECT_TRUE(fs::exists(running));
  EXPECT_TRUE(fs::exists(cards));
  for (auto* c : {&a, &b}) {
    (void)(*c)->process->kill();
    (void)(*c)->process->wait();
  }
  // Once both processes are killed and reaped, the builds they ran from are swept too.
  sweep_builds(bin, keep);
  EXPECT_FALSE(fs::exists(running));
  EXPECT_FALSE(fs::exists(cards));
  // A builds folder that does not exist is no error.
  sweep_builds(home / "missing", keep);  // no builds folder: nothing happens
}

// Folders that a process fills are "." + name + "." + its id: the sweep
// judges them by that process alone, never by their marker, which is
// written before the folder moves into place.
TEST(BuildSweepTest, TemporaryFoldersGoOnlyOnceTheirProcessHasEnded) {
  TestDir home;
  auto bin = home / "bin";
  auto env = platform::Environment::current();
  auto sleeper = platform::spawn_process({"/bin/sleep", {"30"}, home.path(), env});
  auto ended = platform::spawn_process({"/bin/true", {}, home.path(), env});
  ASSERT_TRUE(sleeper.ok() && ended.ok());
  // Waiting on /bin/true means the dead pid belongs to a process that has ended.
  ASSERT_TRUE((*ended).process->wait().ok());
  const std::string live = std::to_string((*sleeper).process->pid());
  const std::string dead = std::to_string((*ended).process->pid());
  const std::string self = std::to_string(::getpid());
  auto make = [&](const std::string& name, bool whole) {
    write_text(bin / name / "helper.json", "{}");
    write_text(bin / name / "tolvey", "x");
    if (whole) write_text(bin / name / ".whole", "server x\n");
    return bin / name;
  };
  // Being filled by a running process: an unpack mid-way, one between its
  // marker and its rename (this very process), a built-in copy, an old
  // build stepping aside.
  const std::vector<fs::path> stay = {
      make(".server-0123456789abcdef." + live, false), make(".server-1123456789abcdef." + self, true),
      make(".0.2.0-abc1234." + live, true), make(".server-2123456789abcdef.old." + self, true),
      // Not a process's folder: judged as a build (no marker: unfinished).
      make(".server-3123456789abcdef.x", false), make(".server-4123456789abcdef.0", false)};
  // Left by a process that ended (a quit, a crash or a kill mid-way).
  const std::vector<fs::path> go = {make(".server-5123456789abcdef." + dead, false),
                                    make(".server-6123456789abcdef." + dead, true),
                                    make(".0.2.0-abc1234." + dead, true)};
  // The kept folder here does not exist, so it protects nothing.
  sweep_builds(bin, bin / "keep");
  for (const auto& f : stay) EXPECT_TRUE(fs::exists(f)) << f;
  for (const auto& f : go) EXPECT_FALSE(fs::exists(f)) << f;

  (void)(*sleeper).process->kill();
  (void)(*sleeper).process->wait();
  sweep_builds(bin, bin / "keep");
  // With the sleeper gone, its two folders go, while folders tied to this process and the two
  // whose suffix is not a process id stay.
  EXPECT_FALSE(fs::exists(stay[0]));
  EXPECT_FALSE(fs::exists(stay[2]));
  for (std::size_t i : {1, 3, 4, 5}) EXPECT_TRUE(fs::exists(stay[i])) << stay[i];
}

TEST(KeeperSlotTest, StartAndStop) {
  TestDir app, home;
  Recorder rec;
  KeeperSlot slot;
  std::vector<std::string> problems;
  bool checked = false;
  std::optional<BuiltinHelper> noted;
  KeeperStart start;
  start.home = home.path();
  start.app_version = "1.0.0";
  start.app_label = "1.0.0 (2025-01-01, abc1234)";
  // The app folder is empty at first, and the helper is looked for beside this program as
  // app/tolvey.
  start.own_program = app / "tolvey_desktop";
  start.log = rec.log_fn();
  start.note_problem = [&](auto what, auto where, auto detail) {
    problems.push_back(std::string(what) + "|" + std::string(where) + "|" + std::string(detail));
  };
  start.on_event = rec.event_fn();
  start.set_builtin_label = [&](const BuiltinHelper& b) { noted = b; };
  start.mark_first_check_ended = [&] { checked = true; };
  start.timings = fast_timings();
  start.plan_provider = [&](const fs::path&, const BuiltinHelper& b) -> LaunchPlan {
    // The plan runs from the built-in helper's own folder.
    return RunPlan{b.program.parent_path(), {}};
  };

  start_keeper(slot, start);
  ASSERT_EQ(problems.size(), 1u);
  // A missing helper gives exactly one problem, and the slot stays empty.
  EXPECT_EQ(problems[0], "The app's helper could not be found in the app|keeper|the helper is "
                         "missing from the app (" + (app / "tolvey").string() + ")");
  EXPECT_FALSE(slot.get());

  fs::copy_file(FAKE_HELPER, app / "tolvey");
  start_keeper(slot, start);
  auto keeper = slot.get();
  ASSERT_TRUE(keeper);
  // server_chosen is left false, so the first check is marked as ended.
  EXPECT_TRUE(checked);
  EXPECT_EQ(noted->program, app / "tolvey");
  ASSERT_TRUE(rec.wait_state("running"));
  // With a keeper in the slot, the no_keeper hook is never called, so nullptr will do.
  EXPECT_EQ(slot.snapshot(nullptr).state, "running");
  start_keeper(slot, start);  // a keeper is there: nothing happens
  EXPECT_EQ(slot.get(), keeper);

  stop_keeper(slot);
  EXPECT_FALSE(slot.get());
  // After the stop the slot is empty, so the no_keeper hook's state is returned.
  EXPECT_EQ(slot.snapshot([] { return HelperState{"service"}; }).state, "service");
  EXPECT_TRUE(keeper->wait_thread_end(20s));
  // Stopping an empty slot is allowed and does nothing.
  stop_keeper(slot);  // nothing to stop
}

}  // namespace
}  // namespace tolvey
