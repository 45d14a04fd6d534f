// Time as a service, so that waits of seconds or minutes run in milliseconds
// under test.
//
// Thread-safety: every Clock may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tolvey {

using WallTime = std::chrono::system_clock::time_point;
using MonoTime = std::chrono::steady_clock::time_point;
using Millis = std::chrono::milliseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual WallTime wall() const = 0;
  virtual MonoTime mono() const = 0;
  virtual void sleep_for(std::chrono::nanoseconds d) = 0;
};

// The system's clocks.
class RealClock final : public Clock {
 public:
  WallTime wall() const override { return std::chrono::system_clock::now(); }
  MonoTime mono() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::nanoseconds d) override;
};

// The process-wide real clock.
Clock& real_clock();

// A clock that moves only when told to, or when someone sleeps on it: a sleep
// advances both times by its length and returns at once.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(WallTime start_wall = WallTime{std::chrono::seconds(1'700'000'000)});
  WallTime wall() const override;
  MonoTime mono() const override;
  void sleep_for(std::chrono::nanoseconds d) override;
  void advance(std::chrono::nanoseconds d);

 private:
  mutable std::mutex mu_;
  WallTime wall_;
  MonoTime mono_;
};

}  // namespace tolvey
