// The output side of the card program: a bounded queue of event lines and
// the writer thread "cardwick-out", the only writer of stdout. Producers on
// card and callback threads never wait; serve mode's input thread waits for
// room while the writer makes progress. The process ends from the writer
// thread (an exit marker or a failed write), never from `exit` elsewhere.
//
//   auto out = OutputQueue::start_writer();   // writes to fd 1
//   out->queue_line(write_event(ready_event()));
//
// Thread-safety: every method may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace cardwick {

struct OutputLimits {
  std::size_t queue_limit = 4096;       // lines; non-waiting producers drop beyond it
  std::size_t waiting_threshold = 3840;  // the input thread waits from here on
  std::chrono::milliseconds wait_slice{250};   // also the writer's stall limit for it
  std::chrono::milliseconds finish_limit{500};  // longest wait of serve_finish
  std::chrono::milliseconds finish_slice{10};
};

// Ends the process with a status; the real one never returns. Tests pass one
// that records the status and returns, which ends the writer thread instead.
using ExitFn = std::function<void(int status)>;

// Flushes nothing (lines are written unbuffered) and calls _exit.
void exit_process(int status);

class OutputQueue {
 public:
  // Starts the detached writer thread on `fd`. When the thread cannot be
  // started the program ends with status 101 after a report.
  static std::shared_ptr<OutputQueue> start_writer(int fd = 1, ExitFn exit = exit_process,
                                                   OutputLimits limits = {});

  // Appends the line, or drops and counts it; never fails.
  void queue_line(std::string line);
  // Appended past every limit: the writer ends the process with `status`
  // once everything queued before it is written.
  void queue_exit(int status);
  // Ends the process with status 0 once every queued line is written, or at
  // the latest after the finish limit (stdout stuck or broken).
  void serve_finish();

  // Marks the calling thread as serve mode's input thread, the only one that
  // waits for room.
  static void set_may_wait(bool may_wait);

  // "{n} event{s} dropped: stdout was not read" as an error event line.
  static std::string dropped_events_notice(std::uint64_t n);

  OutputQueue(int fd, ExitFn exit, OutputLimits limits);

 private:
  struct Drain {
    std::mutex mu;
    std::condition_variable cv;
    bool fired = false;
    void fire();
  };
  // Fires its drain when done with, also when dropped unwritten.
  class DrainSender {
   public:
    explicit DrainSender(std::shared_ptr<Drain> d) : d_(std::move(d)) {}
    DrainSender(DrainSender&& o) noexcept : d_(std::move(o.d_)) {}
    DrainSender& operator=(DrainSender&& o) noexcept;
    ~DrainSender();

   private:
    std::shared_ptr<Drain> d_;
  };
  struct ExitMarker {
    int status;
  };
  using Entry = std::variant<std::string, ExitMarker, DrainSender>;

  static void writer_loop(std::shared_ptr<OutputQueue> self);
  bool write_line(const std::string& line);
  void append_locked(std::string line);

  const int fd_;
  const ExitFn exit_;
  const OutputLimits limits_;
  std::mutex mu_;
  std::deque<Entry> entries_;
  std::size_t queued_ = 0;
  std::uint64_t dropped_ = 0;
  std::optional<std::chrono::steady_clock::time_point> write_started_;
  bool closed_ = false;
  std::condition_variable work_;
  std::condition_variable space_;
};

}  // namespace cardwick
