/*
 * Implements the system-backed clock, its single process-wide instance, and a fake clock whose two
 * times change together under one mutex, only through advance.
 */
#include "common/clock.h"

#include <thread>

namespace tolvey {

void RealClock::sleep_for(std::chrono::nanoseconds d) {
  // Zero or negative waits return at once without a call.
  if (d > d.zero()) std::this_thread::sleep_for(d);
}

Clock& real_clock() {
  static RealClock clock;
  return clock;
}

// Monotonic time starts one hour past the steady clock's epoch.
FakeClock::FakeClock(WallTime start_wall) : wall_(start_wall), mono_(std::chrono::hours(1)) {}

WallTime FakeClock::wall() const {
  std::lock_guard lock(mu_);
  return wall_;
}

MonoTime FakeClock::mono() const {
  std::lock_guard lock(mu_);
  return mono_;
}

void FakeClock::sleep_for(std::chrono::nanoseconds d) { advance(d); }

void FakeClock::advance(std::chrono::nanoseconds d) {
  if (d <= d.zero()) return;
  std::lock_guard lock(mu_);
  wall_ += std::chrono::duration_cast<WallTime::duration>(d);
  mono_ += std::chrono::duration_cast<MonoTime::duration>(d);
}

}  // namespace tolvey
