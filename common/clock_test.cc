/*
 * Checks that fake sleeps and advances add to both times equally while a negative advance is
 * ignored, and that a real sleep waits at least as long as asked.
 */
#include "common/clock.h"

#include <gtest/gtest.h>

namespace tolvey {
namespace {

TEST(FakeClock, SleepAdvancesBothTimesAtOnce) {
  FakeClock clock;
  const WallTime w = clock.wall();
  const MonoTime m = clock.mono();
  clock.sleep_for(std::chrono::minutes(5));
  clock.advance(std::chrono::seconds(1));
  clock.advance(std::chrono::seconds(-3));  // time never runs back
  // 5 minutes plus 1 second gives 301 seconds; the -3 second advance adds nothing.
  EXPECT_EQ(clock.wall() - w, std::chrono::seconds(301));
  EXPECT_EQ(clock.mono() - m, std::chrono::seconds(301));
}

TEST(RealClock, SleepsAtLeastTheTimeAsked) {
  const MonoTime start = real_clock().mono();
  real_clock().sleep_for(Millis(20));
  EXPECT_GE(real_clock().mono() - start, Millis(20));
}

}  // namespace
}  // namespace tolvey
