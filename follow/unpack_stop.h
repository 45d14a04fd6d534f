// Ending the unpacks of helper archives when the program quits: the process
// ends soon after, and an unpack cut off there would leave its temporary
// folder (up to the unpack cap) in the builds folder.
//
//   UnpackStop stop;                            // one per app
//   unpack_helper(home, archive, build, card, {}, &stop);  // on a pool thread
//   stop.stop(std::chrono::seconds(5));         // at quit
//
// After `stop`, an unpack under way ends at its next piece of work, removes
// its temporary folder and fails; none begins any more.
//
// Thread-safety: any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tolvey {

class UnpackStop {
 public:
  // Stops every unpack and waits up to `limit` for those under way to
  // clear up; true when none is left.
  bool stop(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    stopped_ = true;
    return ended_.wait_for(lock, limit, [&] { return running_ == 0; });
  }
  // Asked per entry and per data block of an unpack: no lock.
  bool stopped() const { return stopped_.load(); }

  // An unpack for as long as it lives; false when the stop came first.
  class Turn {
   public:
    explicit Turn(UnpackStop* stop) : stop_(stop) {
      if (!stop_) return;
      std::lock_guard lock(stop_->mu_);
      if (stop_->stopped_) {
        stop_ = nullptr;
        refused_ = true;
        return;
      }
      ++stop_->running_;
    }
    ~Turn() {
      if (!stop_) return;
      std::lock_guard lock(stop_->mu_);
      --stop_->running_;
      stop_->ended_.notify_all();
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    explicit operator bool() const { return !refused_; }

   private:
    UnpackStop* stop_;
    bool refused_ = false;
  };

 private:
  std::mutex mu_;
  std::condition_variable ended_;
  // Set under `mu_`, so a Turn that checks it there never begins after a
  // stop; read without it elsewhere.
  std::atomic<bool> stopped_{false};
  int running_ = 0;
};

}  // namespace tolvey
