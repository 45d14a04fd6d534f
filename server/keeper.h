// The helper keeper: starts the helper program from the build the launch plan
// names, reads its JSON lines on the thread "helper-keeper", keeps its
// HelperState, starts it again after a back-off, and stops it.
//
//   auto keeper = new_keeper(std::move(config));
//   spawn_keeper(keeper);                       // the thread runs on its own
//   auto reply = ask_helper(keeper, {{"cmd", "retry"}}, std::chrono::seconds(5));
//   keeper_stop(keeper);                        // up to about 10 s
//
// The keeper knows nothing of the app: whatever it needs (home folder, the
// built-in helper, a log, the launch plan, the event callback, a clock) comes
// in its KeeperConfig.
//
// Thread-safety: every function here may be called from any thread. The plan
// provider and the event callback are called only on the keeper thread, never
// under a lock of the keeper.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "common/clock.h"
#include "common/json.h"
#include "common/log_fn.h"
#include "common/result.h"
#include "platform/process/process.h"
#include "server/helper_home.h"
#include "server/helper_protocol.h"
#include "server/helper_state.h"
#include "server/keeper_plan.h"

namespace tolvey {

using std::chrono::milliseconds;

// Every wait of the keeper, so tests can run them in milliseconds.
struct KeeperTimings {
  milliseconds wait_pass{500};        // after a Wait plan
  milliseconds fail_pass{60'000};     // after a Fail plan
  milliseconds backoff_first{1'000};  // first back-off after a short run
  milliseconds backoff_max{60'000};
  milliseconds long_run{60'000};      // a run longer than this resets the back-off
  milliseconds stop_answer{2'000};    // the "stop" request's time limit
  milliseconds stop_watch{6'000};     // keeper_stop watches this long, then kills
  milliseconds thread_end{2'000};     // then waits this long for the keeper thread's last state
  milliseconds restart_watch{10'000}; // restart_helper watches this long, then kills
  milliseconds poll{100};             // how often a stop looks at the process
  milliseconds write_limit{2'000};    // longest wait for the helper to take a line
};

// Called with each event: {"event":"keeper","state":...} or a helper event.
using KeeperEventFn = std::function<void(const Json& event)>;

struct KeeperConfig {
  std::filesystem::path home;   // the helper's home: its working folder, "bin" inside
  BuiltinHelper builtin;
  LogFn log;                    // one line, without time stamp
  PlanProvider plan_provider;
  KeeperEventFn on_event;
  Clock* clock = &real_clock();
  KeeperTimings timings;
  // The app's own environment, which the helper's is made from.
  platform::Environment base_env = platform::Environment::current();
};

class Keeper;
using KeeperHandle = std::shared_ptr<Keeper>;

// A new keeper: no helper, no request, ids from 1, state "starting".
KeeperHandle new_keeper(KeeperConfig config);
// Starts the thread "helper-keeper"; nobody needs to join it.
void spawn_keeper(const KeeperHandle& keeper);
// Sends a request and waits for its reply (the whole reply when "ok" is true).
Result<Json> ask_helper(const KeeperHandle& keeper, Json request, milliseconds limit);
// A copy of the keeper's HelperState.
HelperState keeper_state(const KeeperHandle& keeper);
// Stops the keeper for good: the stop request, its input closed, then a look
// at the process every poll until stop_watch has passed, then the kill; then
// up to thread_end for the keeper thread to publish "stopped", unless that
// thread is asleep (a back-off, a plan's wait) or is the caller.
void keeper_stop(const KeeperHandle& keeper);
// Stops the helper running now on a thread of its own (never one started
// after this call); the keeper starts the next one at once. Returns at once.
void restart_helper(const KeeperHandle& keeper);

class Keeper : public std::enable_shared_from_this<Keeper> {
 public:
  explicit Keeper(KeeperConfig config);

  const KeeperConfig& config() const { return cfg_; }
  // Waits up to `limit` for the keeper thread to end; true when it has.
  bool wait_thread_end(milliseconds limit);
  // The running helper's process id, if one runs.
  std::optional<std::int64_t> helper_pid();

 private:
  friend void spawn_keeper(const KeeperHandle&);
  friend Result<Json> ask_helper(const KeeperHandle&, Json, milliseconds);
  friend HelperState keeper_state(const KeeperHandle&);
  friend void keeper_stop(const KeeperHandle&);
  friend void restart_helper(const KeeperHandle&);

  struct ReplyChannel {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Json> value;
    bool closed = false;
    void send(Json v);
    void close();
  };
  struct Input {
    platform::PipeWriter pipe;
    std::int64_t pid = 0;  // the helper this input belongs to
  };

  Result<Json> ask(Json request, milliseconds limit, std::optional<std::int64_t> only_pid);
  void thread_main();
  bool run_once(const RunPlan& plan);  // true when a restart was asked for
  void read_output(platform::PipeReader& out, platform::Process& process);
  void stderr_main(platform::PipeReader err, platform::Process& process);
  void answer_pending_stopped();
  void set_state(const std::function<void(HelperState&)>& change);
  void pause(milliseconds d);
  void await_thread_end();
  void close_input();
  void stop_helper_thread(std::int64_t pid);
  void log(const std::string& text) const;

  const KeeperConfig cfg_;
  Clock& clock_;

  std::mutex stdin_mu_;
  std::optional<Input> stdin_;
  std::mutex child_mu_;
  std::shared_ptr<platform::Process> child_;
  std::mutex pending_mu_;
  std::map<std::uint64_t, std::shared_ptr<ReplyChannel>> pending_;
  std::atomic<std::uint64_t> next_id_{1};
  mutable std::mutex state_mu_;
  HelperState state_;
  // Set only while `child_` holds a helper, under child_mu_, and taken when
  // that helper is taken out: a restart asked for one helper can never skip
  // the back-off of the next.
  bool restart_now_ = false;
  std::atomic<bool> stop_requested_{false};
  SecretMask secrets_;

  // Where the keeper thread is. A stop waits for an awake thread, which ends
  // as soon as its helper has; one asleep, or not started, ends on its own.
  enum class ThreadAt { unstarted, awake, asleep, done };
  std::mutex done_mu_;
  std::condition_variable done_cv_;
  ThreadAt thread_at_ = ThreadAt::unstarted;
  std::thread::id thread_id_;
};

}  // namespace tolvey
