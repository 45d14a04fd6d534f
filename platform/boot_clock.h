// Time since the computer started, counting the time it slept.
//
// The page watch measures silence with it and notices a sleep by a gap
// between two of its ticks; a monotonic clock that stops while the computer
// is suspended (CLOCK_MONOTONIC on Linux) would never show that gap.
//
// Thread-safety: any thread.
#pragma once

#include <chrono>

namespace tolvey::platform {

struct BootClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<BootClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;  // CLOCK_BOOTTIME on Linux
};

}  // namespace tolvey::platform
