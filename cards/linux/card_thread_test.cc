#include "cards/linux/card_thread.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "cards/engine/engine.h"

namespace cardwick {
namespace {

using namespace std::chrono_literals;

int threads_named(const std::string& name) {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) ++n;
  }
  closedir(d);
  return n;
}

template <typename F>
bool eventually(F f) {
  for (int i = 0; i < 2000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(CardThread, StartsOnceAndRunsTimersAndWakeUps) {
  NullWindowSystem* ws = nullptr;
  CardThread host(tolvey::real_clock(), [&](CardThread& t, Engine&, const Style&) {
    auto r = std::make_unique<NullWindowSystem>(t, true);
    ws = r.get();
    return r;
  });
  Engine engine(tolvey::real_clock(), host);
  auto note = [&](std::string id) {
    Note n;
    n.id = std::move(id);
    n.title = "t";
    n.timeout = 100ms;
    return n;
  };
  // Two posts before the thread exists: one thread, both cards on its first pumps.
  engine.front_post(note("a"));
  engine.front_post(note("b"));
  ASSERT_TRUE(eventually([&] { return host.running() && ws && ws->windows().size() == 2; }));
  EXPECT_EQ(threads_named("toast-windows"), 1);
  // The queue timer ends both notes; the frame timer animates their cards out.
  EXPECT_TRUE(eventually([&] { return engine.queued_notes() == 0 && ws->windows().empty(); }));
  EXPECT_TRUE(eventually([&] { return !ws->queue_timer_on() && !ws->frame_timer_on(); }));
  // A wheel turn of zero does nothing; the stack is closed, so others do nothing either.
  host.post(HostMessage::wheel, 0);
  host.post(HostMessage::wheel, -120);
  host.post(HostMessage::display_changed);
  engine.front_post(note("c"));
  EXPECT_TRUE(eventually([&] { return ws->windows().size() == 1; }));
  EXPECT_EQ(threads_named("toast-windows"), 1);
}

}  // namespace
}  // namespace cardwick
