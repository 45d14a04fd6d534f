// A launch of a program that claims the single-instance guard, for the
// tests: single_instance_probe DIR NAME OUT WANT [ARGS...]
// The first copy writes "primary" to OUT, then one line per launch handed
// to it ("args...|cwd"), and ends once WANT launches came (or after 30 s).
// A later copy hands its arguments over and ends with 0.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>

#include "platform/linux/single_instance.h"

using namespace tolvey::platform;

int main(int argc, char** argv) {
  if (argc < 5) return 64;
  std::string out = argv[3];
  int want = std::stoi(argv[4]);
  SecondLaunch me;
  me.args.assign(argv, argv + argc);
  char cwd[4096];
  me.cwd = getcwd(cwd, sizeof cwd) ? cwd : "";

  std::mutex mu;
  std::condition_variable cv;
  int got = 0;
  auto on_launch = [&](SecondLaunch l) {
    std::string line;
    for (std::size_t i = 5; i < l.args.size(); ++i) line += (i > 5 ? " " : "") + l.args[i];
    std::lock_guard lock(mu);
    std::ofstream(out, std::ios::app) << line << "|" << l.cwd << "\n";
    ++got;
    cv.notify_all();
  };
  auto guard = linux::SingleInstance::claim(argv[1], argv[2], me, on_launch);
  if (!guard) {
    std::fprintf(stderr, "%s\n", guard.error().c_str());
    return 1;
  }
  if (!*guard) return 0;
  {
    std::lock_guard lock(mu);
    std::ofstream(out, std::ios::app) << "primary\n";
  }
  std::unique_lock lock(mu);
  cv.wait_for(lock, std::chrono::seconds(30), [&] { return got >= want; });
  return 0;
}
