// cardwick on a private X server: how long a post line takes to become a
// mapped card window, and what the program costs while it shows nothing.
//
//   ./build/cards/cardwick_window_bench [posts]
//
// Prints the time from writing each post line to the window's MapNotify
// (median and worst), then cardwick's CPU time and context switches (all
// threads) over 10 s with no cards: the goal is no wake-ups at all.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cards/testing/child.h"
#include "cards/testing/x_display.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The child's user + system CPU time in clock ticks, and its context switches.
std::pair<long, long> cost(pid_t pid) {
  long ticks = 0, switches = 0;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), {});
  std::istringstream fields(all.substr(all.rfind(')') + 2));
  std::string f;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14 || i == 15) ticks += std::stol(f);
  }
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* d = opendir(tasks.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream st(tasks + "/" + e->d_name + "/status");
      std::string line;
      while (std::getline(st, line)) {
        if (line.find("ctxt_switches:") != std::string::npos) {
          switches += std::stol(line.substr(line.find(':') + 1));
        }
      }
    }
    closedir(d);
  }
  return {ticks, switches};
}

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

  std::this_thread::sleep_for(1s);
  const pid_t pid = child->pid();
  const auto before = cost(pid);
  std::this_thread::sleep_for(10s);
  const auto after = cost(pid);
  std::printf("idle 10 s with no cards: %ld ms of CPU, %ld context switches\n",
              (after.first - before.first) * 1000 / sysconf(_SC_CLK_TCK), after.second - before.second);
  child->close_stdin();
  child->wait();
  return 0;
}
