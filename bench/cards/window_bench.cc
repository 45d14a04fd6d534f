// cardwick on a private X server: how long a post line takes to become a
// mapped card window, and what the program costs while it shows nothing.
//
//   ./build/cards/cardwick_window_bench [posts]
//
// Prints the time from writing each post line to the window's MapNotify
// (median and worst); what 5 s of one sticky card under another client's
// full-screen window that raises itself whenever covered cost (restacks and
// CPU: a few, and next to nothing); then cardwick's CPU time and context
// switches (all threads) over 10 s with no cards: the goal is no wake-ups
// at all.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cards/testing/child.h"
#include "cards/testing/self_raising_window.h"
#include "cards/testing/x_display.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

}  // namespace

int main(int argc, char** argv) {
  const int posts = argc > 1 ? std::atoi(argv[1]) : 30;
  cardwick::testing::XDisplay x(1920, 1080);
  if (!x.ok()) {
    std::fprintf(stderr, "cannot start Xvfb\n");
    return 1;
  }
  Display* dpy = x.dpy();
  XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
  auto child = cardwick::testing::Child::spawn({cardwick::testing::cardwick_path(), "serve"});
  if (!child || !child->read_line()) return 1;

  std::vector<double> ms;
  for (int i = 0; i < posts; ++i) {
    const std::string id = "b" + std::to_string(i);
    const auto start = Clock::now();
    child->write(R"({"cmd":"post","id":")" + id + R"(","title":"Benchmark card","sticky":true})" "\n");
    bool mapped = false;
    while (!mapped && Clock::now() - start < 5s) {
      while (XPending(dpy)) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == MapNotify) mapped = true;
      }
      if (!mapped) std::this_thread::sleep_for(100us);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    child->write(R"({"cmd":"close","id":")" + id + "\"}\n");
    std::this_thread::sleep_for(600ms);  // the exit animation ends, the window goes
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
    }
  }
  std::sort(ms.begin(), ms.end());
  std::printf("post line to mapped window: median %.1f ms, worst %.1f ms (%d posts)\n",
              ms[ms.size() / 2], ms.back(), posts);

  const pid_t pid = child->pid();
  child->write(R"({"cmd":"post","id":"s","title":"Sticky card","sticky":true})" "\n");
  x.wait_still(1);
  {
    const auto start = cardwick::testing::process_cost(pid);
    cardwick::testing::SelfRaisingWindow peer(x.name(), 1920, 1080);
    std::this_thread::sleep_for(5s);
    const auto end = cardwick::testing::process_cost(pid);
    std::printf("5 s under a window that raises itself: %d restacks, %lld ms of CPU\n", peer.covered(),
                static_cast<long long>((end.cpu - start.cpu).count()));
  }
  child->write(R"({"cmd":"close","id":"s"})" "\n");
  x.wait_still(0);

  std::this_thread::sleep_for(1s);
  const auto before = cardwick::testing::process_cost(pid);
  std::this_thread::sleep_for(10s);
  const auto after = cardwick::testing::process_cost(pid);
  std::printf("idle 10 s with no cards: %lld ms of CPU, %ld context switches\n",
              static_cast<long long>((after.cpu - before.cpu).count()), after.switches - before.switches);
  child->close_stdin();
  child->wait();
  return 0;
}
