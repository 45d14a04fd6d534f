#include "server/keeper.h"

#include <system_error>
#include <thread>
#include <utility>

#include "common/utf8.h"
#include "server/build_sweep.h"
#include "server/helper_home.h"

namespace tolvey {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotRunning = "The helper is not running.";
constexpr const char* kNoAnswer = "The helper did not answer in time.";
constexpr const char* kStopped = "The helper stopped.";
constexpr const char* kRefused = "The helper refused.";

Json stop_request() {
  Json r = Json::object();
  r["cmd"] = "stop";
  return r;
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

// ---- reply channel

void Keeper::ReplyChannel::send(Json v) {
  {
    std::lock_guard lock(mu);
    if (value || closed) return;
    value = std::move(v);
  }
  cv.notify_all();
}

void Keeper::ReplyChannel::close() {
  {
    std::lock_guard lock(mu);
    closed = true;
  }
  cv.notify_all();
}

// ---- the record

Keeper::Keeper(KeeperConfig config) : cfg_(std::move(config)), clock_(*cfg_.clock) {}

KeeperHandle new_keeper(KeeperConfig config) {
  return std::make_shared<Keeper>(std::move(config));
}

HelperState keeper_state(const KeeperHandle& keeper) {
  std::lock_guard lock(keeper->state_mu_);
  return keeper->state_;
}

std::optional<std::int64_t> Keeper::helper_pid() {
  std::lock_guard lock(child_mu_);
  if (!child_) return std::nullopt;
  return child_->pid();
}

bool Keeper::wait_thread_end(milliseconds limit) {
  std::unique_lock lock(done_mu_);
  return done_cv_.wait_for(lock, limit, [&] { return thread_at_ == ThreadAt::done; });
}

void Keeper::await_thread_end() {
  std::unique_lock lock(done_mu_);
  // The keeper thread stopping its own keeper from an event would only wait
  // itself out.
  if (thread_id_ == std::this_thread::get_id()) return;
  done_cv_.wait_for(lock, cfg_.timings.thread_end, [&] { return thread_at_ != ThreadAt::awake; });
}

void Keeper::pause(milliseconds d) {
  {
    std::lock_guard lock(done_mu_);
    // Once stopped the loop ends at its next look: no sleep may hold up its
    // last state, which a stop waits for.
    if (stop_requested_.load()) return;
    thread_at_ = ThreadAt::asleep;
  }
  clock_.sleep_for(d);
  std::lock_guard lock(done_mu_);
  thread_at_ = ThreadAt::awake;
}

void Keeper::log(const std::string& text) const {
  if (cfg_.log) cfg_.log(text);
}

void Keeper::set_state(const std::function<void(HelperState&)>& change) {
  HelperState copy;
  {
    std::lock_guard lock(state_mu_);
    HelperState before = state_;
    change(state_);
    if (state_ == before) return;
    copy = state_;
  }
  if (cfg_.on_event) cfg_.on_event(keeper_event_value(copy));
}

void Keeper::close_input() {
  std::lock_guard lock(stdin_mu_);
  stdin_.reset();
}

// ---- requests

Result<Json> ask_helper(const KeeperHandle& keeper, Json request, milliseconds limit) {
  return keeper->ask(std::move(request), limit, std::nullopt);
}

Result<Json> Keeper::ask(Json request, milliseconds limit, std::optional<std::int64_t> only_pid) {
  if (!request.is_object()) return fail(kRefused);
  const std::uint64_t id = next_id_.fetch_add(1);
  request["id"] = id;
  secrets_.note_request(request);
  auto channel = std::make_shared<ReplyChannel>();
  {
    std::lock_guard lock(pending_mu_);
    pending_[id] = channel;  // before the line is out, so a fast reply finds it
  }
  auto forget = [&] {
    std::lock_guard lock(pending_mu_);
    pending_.erase(id);
  };

  const std::string line = encode_request(request, id);
  const char* write_failure = nullptr;
  {
    std::lock_guard lock(stdin_mu_);
    if (!stdin_ || (only_pid && stdin_->pid != *only_pid)) {
      write_failure = kNotRunning;
    } else if (Status s = stdin_->pipe.write_all(line, std::min(limit, cfg_.timings.write_limit));
               !s) {
      // A helper that stopped reading, or is gone: part of a line may be out,
      // so nothing more can be written after it. Closing its input also tells
      // it to end.
      write_failure = s.error() == platform::kWriteTimedOut ? kNoAnswer : kNotRunning;
      stdin_.reset();
    }
  }
  if (write_failure) {
    forget();
    return fail(write_failure);
  }

  std::optional<Json> reply;
  {
    std::unique_lock lock(channel->mu);
    channel->cv.wait_for(lock, limit, [&] { return channel->value || channel->closed; });
    reply = std::move(channel->value);
  }
  if (!reply) {
    forget();
    return fail(kNoAnswer);
  }
  auto ok = reply->find("ok");
  if (ok != reply->end() && ok->is_boolean() && ok->get<bool>()) return std::move(*reply);
  auto error = reply->find("error");
  if (error != reply->end() && error->is_string()) return fail(error->get<std::string>());
  return fail(kRefused);
}

void Keeper::answer_pending_stopped() {
  Json answer = Json::object();
  answer["ok"] = false;
  answer["error"] = kStopped;
  std::lock_guard lock(pending_mu_);
  for (auto& [id, channel] : pending_) channel->send(answer);
  pending_.clear();
}

// ---- the keeper thread

void spawn_keeper(const KeeperHandle& keeper) {
  {
    std::lock_guard lock(keeper->done_mu_);
    keeper->thread_at_ = Keeper::ThreadAt::awake;
  }
  try {
    std::thread([self = keeper] {
      platform::set_current_thread_name("helper-keeper");
      self->thread_main();
    }).detach();
  } catch (const std::system_error& e) {
    keeper->log(std::string("keeper: could not start its thread: ") + e.what());
    {
      std::lock_guard lock(keeper->done_mu_);
      keeper->thread_at_ = Keeper::ThreadAt::done;
    }
    keeper->done_cv_.notify_all();
  }
}

void Keeper::thread_main() {
  {
    std::lock_guard lock(done_mu_);
    thread_id_ = std::this_thread::get_id();
  }
  const KeeperTimings& t = cfg_.timings;
  milliseconds backoff = t.backoff_first;
  for (;;) {
    if (stop_requested_.load()) break;
    LaunchPlan plan = cfg_.plan_provider(cfg_.home, cfg_.builtin);
    if (auto* wait = std::get_if<WaitPlan>(&plan)) {
      set_state([&](HelperState& s) {
        s.state = "starting";
        s.detail = wait->note;
      });
      pause(t.wait_pass);
      continue;
    }
    if (auto* failed = std::get_if<FailPlan>(&plan)) {
      log("keeper: " + failed->error);
      set_state([&](HelperState& s) {
        s.state = "failed";
        s.detail = failed->error;
      });
      pause(t.fail_pass);
      continue;
    }
    const RunPlan& run = std::get<RunPlan>(plan);
    sweep_builds(builds_folder(cfg_.home), run.folder);
    if (run.hold) log("keeper: the helper starts held: " + *run.hold);
    const MonoTime started_at = clock_.mono();
    const bool restart = run_once(run);
    if (stop_requested_.load()) break;
    set_state([](HelperState& s) {
      s.state = "starting";
      s.working = 0;
    });
    const bool ran_long = clock_.mono() - started_at > t.long_run;
    const milliseconds delay = ran_long ? t.backoff_first : backoff;
    if (restart) {
      backoff = delay;
      continue;
    }
    pause(delay);
    backoff = std::min(delay * 2, t.backoff_max);
  }
  set_state([](HelperState& s) { s.state = "stopped"; });
  {
    std::lock_guard lock(done_mu_);
    thread_at_ = ThreadAt::done;
  }
  done_cv_.notify_all();
}

bool Keeper::run_once(const RunPlan& run) {
  platform::Environment env = cfg_.base_env;
  if (fs::path card = run.folder / kCardProgramName; is_regular(card))
    env.set("TOLVEY_APP_TOAST", card.string());
  env.set("TOLVEY_APP_VERSION", cfg_.builtin.version);
  env.set("TOLVEY_APP_BUILD", cfg_.builtin.label);
  if (run.hold)
    env.set("TOLVEY_APP_HOLD", *run.hold);
  else
    env.remove("TOLVEY_APP_HOLD");
  env.remove("BUN_BE_BUN");

  auto started = platform::spawn_process(
      {run.folder / kHelperProgramName, {"run", "--app"}, cfg_.home, std::move(env)});
  if (!started.ok()) {
    log("keeper: the helper did not start: " + started.error());
    answer_pending_stopped();
    return false;
  }
  platform::Child child = std::move(started).value();
  std::shared_ptr<platform::Process> process = child.process;
  {
    std::lock_guard lock(stdin_mu_);
    stdin_ = Input{std::move(child.input), process->pid()};
  }
  {
    std::lock_guard lock(child_mu_);
    child_ = process;
    // A stop that came while this helper was being started found no helper
    // to stop and has returned: this one must not run on.
    if (stop_requested_.load()) (void)process->kill();
  }
  try {
    std::thread([self = shared_from_this(), err = std::move(child.error), process]() mutable {
      self->stderr_main(std::move(err), *process);
    }).detach();
  } catch (const std::system_error& e) {
    log(std::string("keeper: could not start the stderr reader: ") + e.what());
  }

  // Reading ends when the helper does, also while a child it left behind
  // holds the pipes.
  read_output(child.output, *process);
  child.output.close();
  close_input();
  // The helper may close its output and run on: it stays in `child_`, where
  // the stop and restart paths can still kill it while this thread waits.
  auto status = process->wait();
  bool restart = false;
  {
    std::lock_guard lock(child_mu_);
    child_.reset();
    restart = std::exchange(restart_now_, false);
  }
  log("keeper: the helper ended (" + (status.ok() ? status->text() : status.error()) + ")");
  answer_pending_stopped();
  return restart;
}

void Keeper::read_output(platform::PipeReader& out, platform::Process& process) {
  LineReader reader([&](char* buf, std::size_t n) { return out.read(buf, n, process); });
  for (;;) {
    auto line = reader.next();
    if (!line.ok() || !*line) return;
    HelperLine h = classify_line(**line);
    switch (h.kind) {
      case LineKind::kNotJson:
        log("helper said (not a line of ours): " + escape_controls(secrets_.mask(**line)));
        break;
      case LineKind::kReply: {
        std::lock_guard lock(pending_mu_);
        if (auto it = pending_.find(h.reply_id); it != pending_.end()) {
          it->second->send(std::move(h.value));
          pending_.erase(it);
        }
        break;
      }
      case LineKind::kReport:
        set_state([&](HelperState& s) { apply_state_report(s, h.value); });
        break;
      case LineKind::kOther:
        if (cfg_.on_event) cfg_.on_event(h.value);
        break;
    }
  }
}

void Keeper::stderr_main(platform::PipeReader err, platform::Process& process) {
  LineReader reader([&](char* buf, std::size_t n) { return err.read(buf, n, process); });
  for (;;) {
    auto line = reader.next();
    if (!line.ok() || !*line) return;
    log("helper stderr: " + escape_controls(secrets_.mask(**line)));
  }
}

// ---- stopping

void keeper_stop(const KeeperHandle& keeper) {
  Keeper& k = *keeper;
  const KeeperTimings& t = k.cfg_.timings;
  k.stop_requested_.exchange(true);
  (void)k.ask(stop_request(), t.stop_answer, std::nullopt);
  k.close_input();
  const MonoTime deadline = k.clock_.mono() + t.stop_watch;
  for (;;) {
    {
      std::lock_guard lock(k.child_mu_);
      if (!k.child_) break;
      auto ended = k.child_->try_wait();
      if (!ended.ok() || ended->has_value()) break;
      if (k.clock_.mono() >= deadline) {
        (void)k.child_->kill();
        break;
      }
    }
    k.clock_.sleep_for(t.poll);
  }
  // The keeper thread logs the helper's end and publishes "stopped" once it
  // has seen the helper go; a quit that went on meanwhile could end the
  // process before either was written.
  k.await_thread_end();
}

void restart_helper(const KeeperHandle& keeper) {
  std::int64_t pid = 0;
  {
    // Which helper to stop is decided here, not when the thread gets to run:
    // a thread that runs late must not stop the helper the keeper started
    // after the one it was asked about. That its end skips the back-off is
    // decided in the same hold of the lock under which the keeper takes a
    // helper out.
    std::lock_guard lock(keeper->child_mu_);
    if (!keeper->child_) return;
    pid = keeper->child_->pid();
    keeper->restart_now_ = true;
  }
  try {
    std::thread([self = keeper, pid] { self->stop_helper_thread(pid); }).detach();
  } catch (const std::system_error& e) {
    keeper->log(std::string("keeper: could not restart the helper: ") + e.what());
    std::lock_guard lock(keeper->child_mu_);
    if (keeper->child_ && keeper->child_->pid() == pid) keeper->restart_now_ = false;
  }
}

void Keeper::stop_helper_thread(std::int64_t pid) {
  (void)ask(stop_request(), cfg_.timings.stop_answer, pid);
  const MonoTime deadline = clock_.mono() + cfg_.timings.restart_watch;
  for (;;) {
    {
      std::lock_guard lock(child_mu_);
      if (!child_ || child_->pid() != pid) return;
      auto ended = child_->try_wait();
      if (!ended.ok() || ended->has_value()) return;
      if (clock_.mono() >= deadline) {
        (void)child_->kill();
        return;
      }
    }
    clock_.sleep_for(cfg_.timings.poll);
  }
}

}  // namespace tolvey
