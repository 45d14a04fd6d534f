#include "follow/update_memory.h"

#include <gtest/gtest.h>

namespace tolvey {
namespace {

using std::chrono::seconds;

const MonoTime t0{seconds(1000)};

UpdateMemory failed_once(const std::string& version, std::uint32_t attempts) {
  UpdateMemory m;
  m.failure = UpdateFailure{version, "The installer said: no", 5};
  m.failed_at = t0;
  m.attempts = attempts;
  return m;
}

TEST(UpdateMemoryTest, RetryGate) {
  UpdateMemory m;
  EXPECT_TRUE(update_retry_due(m, "1.4.0", t0, false));
  m.downloading = true;
  EXPECT_FALSE(update_retry_due(m, "1.4.0", t0, true));  // a forced check never starts a second fetch
  m.downloading = false;
  m.ready = "1.4.0";
  EXPECT_FALSE(update_retry_due(m, "1.4.0", t0, true));
  EXPECT_TRUE(update_retry_due(m, "1.5.0", t0, false));

  // The back-off after the n-th failed install, with 60 s of slack.
  struct Case {
    std::uint32_t attempts;
    int not_yet, due;
  } cases[] = {{0, 239, 240}, {1, 239, 240}, {2, 839, 840}, {3, 3539, 3540}, {7, 3539, 3540}};
  for (const auto& c : cases) {
    UpdateMemory f = failed_once("1.4.0", c.attempts);
    EXPECT_FALSE(update_retry_due(f, "1.4.0", t0 + seconds(c.not_yet), false)) << c.attempts;
    EXPECT_TRUE(update_retry_due(f, "1.4.0", t0 + seconds(c.due), false)) << c.attempts;
    EXPECT_TRUE(update_retry_due(f, "1.4.0", t0, true)) << "forced";
    EXPECT_TRUE(update_retry_due(f, "1.4.1", t0, false)) << "another version";
  }
  // A clock that reads earlier than the failure counts as no time passed.
  EXPECT_FALSE(update_retry_due(failed_once("1.4.0", 1), "1.4.0", t0 - seconds(500), false));
}

TEST(UpdateMemoryTest, TheClearShowsNothingButAFetchUnderWayStillHoldsTheGate) {
  UpdateMemory m = failed_once("1.4.0", 2);
  m.wanted = m.ready = "1.4.0";
  m.later = true;
  m.downloading = m.fetching = true;
  const std::uint64_t before = m.generation;
  clear_update_memory(m);
  EXPECT_EQ(serialize_update_state(update_state_of(m, "0.1.2")),
            serialize_update_state(update_state_of(UpdateMemory{}, "0.1.2")));
  EXPECT_EQ(update_menu_text(m), "Check for updates");
  EXPECT_NE(m.generation, before);  // the fetch under way is told it is no longer wanted
  EXPECT_FALSE(update_retry_due(m, "1.4.0", t0, true));
  m.fetching = false;  // it has ended
  EXPECT_TRUE(update_retry_due(m, "1.4.0", t0, false));
  // A clear with no fetch under way leaves the gate open.
  clear_update_memory(m);
  EXPECT_TRUE(update_retry_due(m, "1.4.0", t0, false));
}

TEST(UpdateMemoryTest, BackoffMinutes) {
  EXPECT_EQ(update_backoff(1).count() / 60, 5);
  EXPECT_EQ(update_backoff(2).count() / 60, 15);
  EXPECT_EQ(update_backoff(3).count() / 60, 60);
  EXPECT_EQ(update_backoff(4'000'000'000u).count() / 60, 60);
}

TEST(UpdateMemoryTest, MenuText) {
  UpdateMemory m;
  EXPECT_EQ(update_menu_text(m), "Check for updates");
  m.downloading = true;
  EXPECT_EQ(update_menu_text(m), "Getting the new Tolvey…");
  m.ready = "1.4.0";
  EXPECT_EQ(update_menu_text(m), "Restart for Tolvey 1.4.0");
}

TEST(UpdateMemoryTest, StateJsonWritesEveryField) {
  EXPECT_EQ(serialize_update_state(update_state_of(UpdateMemory{}, "0.1.2")).dump(),
            R"({"current":"0.1.2","wanted":null,"ready":null,"downloading":false,"error":null,"later":false,"failed":null})");
  UpdateMemory m = failed_once("1.4.0", 2);
  m.failure->retry_in_minutes = 15;
  m.wanted = "1.4.0";
  m.error = "no";
  m.later = true;
  EXPECT_EQ(serialize_update_state(update_state_of(m, "0.1.2")).dump(),
            R"({"current":"0.1.2","wanted":"1.4.0","ready":null,"downloading":false,"error":"no","later":true,)"
            R"("failed":{"version":"1.4.0","reason":"The installer said: no","retryInMinutes":15}})");
}

TEST(UpdateMemoryTest, ReadySlotIsTakenWhole) {
  ReadyUpdate slot;
  EXPECT_TRUE(slot.empty());
  EXPECT_FALSE(slot.take());
  slot.put(UpdateRelease{.version = "1.4.0"}, "bytes");
  slot.put(UpdateRelease{.version = "1.4.1"}, "newer");
  auto taken = slot.take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->first.version, "1.4.1");
  EXPECT_EQ(taken->second, "newer");
  EXPECT_FALSE(slot.take());  // a second install finds nothing
}

}  // namespace
}  // namespace tolvey
