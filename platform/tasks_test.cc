#include "platform/tasks.h"

#include <pthread.h>

#include <atomic>
#include <latch>

#include <gtest/gtest.h>

namespace tolvey::platform {
namespace {

TEST(TasksTest, BlockingWorkRunsSideBySideOnNamedThreads) {
  ThreadTaskRunner tasks(2, 16);
  // Each task waits for all the others: only a pool that grows finishes.
  std::latch all(10);
  std::latch done(10);
  std::atomic<int> named{0};
  for (int i = 0; i < 10; ++i) {
    tasks.spawn_blocking([&] {
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      if (std::string(name) == "tolvey-blocking") ++named;
      all.arrive_and_wait();
      done.count_down();
    });
  }
  done.wait();
  EXPECT_EQ(named.load(), 10);
}

TEST(TasksTest, RunBlockingGivesTheResult) {
  ThreadTaskRunner tasks;
  std::promise<int> p;
  tasks.spawn([&] { p.set_value(run_blocking<int>(tasks, [] { return 42; })); });
  EXPECT_EQ(p.get_future().get(), 42);
}

}  // namespace
}  // namespace tolvey::platform
