// What the desktop program costs while nothing happens, against the bare
// stack: a bare WebKitGTK window, the program on its local screens ("where",
// "unreachable") and on a server page (the development site), one after the
// other in the same run, the bare window as large as the program's. For each it waits until the page has settled, then
// counts the voluntary context switches of every thread of the UI process
// over the window (its wake-ups) and reads the UI process's proportional set
// size.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" dbus-run-session --
//       build/bench/platform/idle_bench [SECONDS] [SETTLE_SECONDS]   (default 20, 8)
//
// Goals: wake-ups at most the bare window's + 0.5/s; PSS at most 1.10x the
// bare window's.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/desktop_run.h"
#include "tools/devserver/dev_site.h"

namespace {

namespace fs = std::filesystem;
using namespace tolvey;
using namespace tolvey::e2e;

// Wake-ups of each thread of `pid` so far: the times it gave up the
// processor to wait (preemptions, which a loaded machine adds, do not count).
std::map<std::string, long long> wakeups(pid_t pid) {
  std::map<std::string, long long> out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
        out[task.path().filename()] = std::stoll(line.substr(line.find(':') + 1));
  }
  return out;
}

// The wake-ups between two readings, of the threads alive at the second.
long long wakeups_between(const std::map<std::string, long long>& before,
                          const std::map<std::string, long long>& after) {
  long long sum = 0;
  for (const auto& [tid, count] : after) {
    auto it = before.find(tid);
    sum += count - (it == before.end() ? 0 : it->second);
  }
  return sum;
}

double pss_mib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Pss:", 0) == 0) return std::stod(line.substr(4)) / 1024;
  return 0;
}

struct Figures {
  std::string name;
  double wakeups = 0;  // per second
  double pss = 0;      // MiB
};

// Lets the program settle, then measures it over `seconds`.
std::optional<Figures> measure(const std::string& name, Program& program, int settle, int seconds) {
  std::this_thread::sleep_for(std::chrono::seconds(settle));
  if (program.ended()) return std::nullopt;
  const auto before = wakeups(program.pid());
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const auto after = wakeups(program.pid());
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Figures f{name, wakeups_between(before, after) / elapsed, pss_mib(program.pid())};
  if (program.ended()) return std::nullopt;
  return f;
}

std::optional<Figures> run_desktop_on(const std::string& name, const std::optional<std::string>& server,
                                      int settle, int seconds) {
  RunFolders folders;
  if (server) folders.name_server(*server);
  Program program(build_dir() / "tolvey_desktop", {}, folders.env());
  auto f = measure(name, program, settle, seconds);
  kill(program.pid(), SIGTERM);
  program.wait_exit(kQuitLimit);
  if (!f) std::fprintf(stderr, "%s: the program ended early; its log:\n%s\n", name.c_str(), folders.log().c_str());
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  const int settle = argc > 2 ? std::atoi(argv[2]) : 8;
  std::vector<Figures> rows;

  {
    RunFolders folders;  // the bare window's caches stay out of the user's folders
    // The size the program's main window first has.
    Program bare(fs::canonical("/proc/self/exe").parent_path() / "bare_webkit", {"--size", "1200x800"},
                 folders.env());
    auto f = measure("bare WebKitGTK window", bare, settle, seconds);
    if (!f) {
      std::fprintf(stderr, "the bare window ended early\n");
      return 1;
    }
    rows.push_back(*f);
  }
  TestServer dev;
  if (!dev.ok()) {
    std::fprintf(stderr, "no development server: %s\n", dev.error().c_str());
    return 1;
  }
  DevSiteOptions site;
  site.site = source_dir() / "tools/devserver/site";
  serve_dev_site(dev, site);
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"local screen \"where\"", std::nullopt},
      // Nothing listens on port 1: the server cannot be reached.
      {"local screen \"unreachable\"", std::string("http://127.0.0.1:1")},
      {"server page", dev.address()},
  };
  for (const auto& [name, server] : cases) {
    auto f = run_desktop_on(name, server, settle, seconds);
    if (!f) return 1;
    rows.push_back(*f);
  }

  const Figures& bare = rows[0];
  std::printf("UI process at rest, %d s after %d s to settle\n", seconds, settle);
  std::printf("%-28s %14s %10s %8s\n", "", "wake-ups (/s)", "PSS (MiB)", "PSS x");
  for (const Figures& f : rows)
    std::printf("%-28s %14.2f %10.1f %8.2f\n", f.name.c_str(), f.wakeups, f.pss, f.pss / bare.pss);
  std::printf("goal: wake-ups at most %.2f/s (bare + 0.5), PSS at most %.1f MiB (1.10x bare)\n",
              bare.wakeups + 0.5, bare.pss * 1.10);
  bool met = true;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const bool ok = rows[i].wakeups <= bare.wakeups + 0.5 && rows[i].pss <= bare.pss * 1.10;
    std::printf("%-28s %s\n", rows[i].name.c_str(), ok ? "meets the goal" : "misses the goal");
    met = met && ok;
  }
  return met ? 0 : 2;
}
