#include "cards/bin/output_queue.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "cards/bin/crash.h"
#include "cards/protocol/event.h"

namespace cardwick {
namespace {

thread_local bool may_wait = false;

using SteadyClock = std::chrono::steady_clock;

}  // namespace

void exit_process(int status) { _exit(status); }

void OutputQueue::Drain::fire() {
  {
    std::lock_guard lock(mu);
    fired = true;
  }
  cv.notify_all();
}

OutputQueue::DrainSender& OutputQueue::DrainSender::operator=(DrainSender&& o) noexcept {
  if (this != &o) {
    if (d_) d_->fire();
    d_ = std::move(o.d_);
  }
  return *this;
}

OutputQueue::DrainSender::~DrainSender() {
  if (d_) d_->fire();
}

OutputQueue::OutputQueue(int fd, ExitFn exit, OutputLimits limits)
    : fd_(fd), exit_(std::move(exit)), limits_(limits) {}

std::shared_ptr<OutputQueue> OutputQueue::start_writer(int fd, ExitFn exit, OutputLimits limits) {
  auto queue = std::make_shared<OutputQueue>(fd, std::move(exit), limits);
  try {
    std::thread(writer_loop, queue).detach();
  } catch (const std::system_error& e) {
    panic(std::string("cardwick: can't start the writer thread: ") + e.what());
  }
  return queue;
}

void OutputQueue::set_may_wait(bool value) { may_wait = value; }

std::string OutputQueue::dropped_events_notice(std::uint64_t n) {
  const std::string message =
      std::to_string(n) + " event" + (n == 1 ? "" : "s") + " dropped: stdout was not read";
  return write_event(ErrorEvent{clip_chars(message, 400), std::nullopt, std::nullopt});
}

void OutputQueue::append_locked(std::string line) {
  if (dropped_ > 0) {
    entries_.emplace_back(dropped_events_notice(dropped_));
    ++queued_;
    dropped_ = 0;
  }
  entries_.emplace_back(std::move(line));
  ++queued_;
}

void OutputQueue::queue_line(std::string line) {
  std::unique_lock lock(mu_);
  bool append = false;
  if (may_wait) {
    while (true) {
      if (closed_) break;
      if (queued_ < limits_.waiting_threshold) {
        append = true;
        break;
      }
      auto slice = std::chrono::duration_cast<SteadyClock::duration>(limits_.wait_slice);
      if (write_started_) {
        const auto stalled = SteadyClock::now() - *write_started_;
        if (stalled >= slice) break;  // the writer is stuck: give up
        slice -= stalled;
      }
      space_.wait_for(lock, slice);
    }
  } else {
    append = !closed_ && queued_ < limits_.queue_limit;
  }
  if (!append) {
    ++dropped_;
    return;
  }
  append_locked(std::move(line));
  lock.unlock();
  work_.notify_one();
}

void OutputQueue::queue_exit(int status) {
  {
    std::lock_guard lock(mu_);
    entries_.emplace_back(ExitMarker{status});
  }
  work_.notify_one();
}

bool OutputQueue::write_line(const std::string& line) {
  std::string data = line;
  data += '\n';
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void OutputQueue::writer_loop(std::shared_ptr<OutputQueue> self) {
  pthread_setname_np(pthread_self(), "cardwick-out");
  OutputQueue& q = *self;
  while (true) {
    std::optional<Entry> entry;
    {
      std::unique_lock lock(q.mu_);
      q.write_started_.reset();
      while (!entry) {
        if (!q.entries_.empty()) {
          entry.emplace(std::move(q.entries_.front()));
          q.entries_.pop_front();
          if (std::holds_alternative<std::string>(*entry)) {
            --q.queued_;
            q.write_started_ = SteadyClock::now();
          }
        } else if (q.dropped_ > 0) {
          q.write_started_ = SteadyClock::now();
          entry.emplace(dropped_events_notice(std::exchange(q.dropped_, 0)));
        } else {
          q.work_.wait(lock);
        }
      }
    }
    q.space_.notify_all();
    if (auto* line = std::get_if<std::string>(&*entry)) {
      if (!q.write_line(*line)) {
        {
          std::lock_guard lock(q.mu_);
          q.closed_ = true;
          q.write_started_.reset();
        }
        q.space_.notify_all();
        q.exit_(0);
        return;
      }
    } else if (auto* marker = std::get_if<ExitMarker>(&*entry)) {
      q.exit_(marker->status);
      return;
    } else {
      entry.reset();  // the drain marker fires as it goes
    }
  }
}

void OutputQueue::serve_finish() {
  const auto deadline = SteadyClock::now() + limits_.finish_limit;
  auto drain = std::make_shared<Drain>();
  {
    std::lock_guard lock(mu_);
    entries_.emplace_back(DrainSender(drain));
  }
  work_.notify_one();
  while (true) {
    const auto now = SteadyClock::now();
    if (now >= deadline) return exit_(0);
    {
      std::unique_lock lock(drain->mu);
      if (drain->cv.wait_for(lock, std::min<SteadyClock::duration>(limits_.finish_slice, deadline - now),
                             [&] { return drain->fired; })) {
        lock.unlock();
        return exit_(0);
      }
    }
    std::lock_guard lock(mu_);
    if (closed_) return exit_(0);
    if (write_started_ && SteadyClock::now() - *write_started_ >= limits_.finish_limit) return exit_(0);
  }
}

}  // namespace cardwick
