// How fast the keeper brings the helper up: from spawn_keeper to the first
// "running" state, and from a helper crash to its replacement running, set
// against the back-off floor (the first back-off after a short run, 1 s).
// Prints figures; not a test.
//
//   build/bench/keeper/keeper_bench [rounds]
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "server/keeper.h"

using namespace std::chrono;
namespace fs = std::filesystem;
using tolvey::Json;

namespace {

struct Watch {
  std::mutex mu;
  std::condition_variable cv;
  int running = 0;  // how many times the state became "running"
  void on_event(const Json& e) {
    if (e.value("event", "") != "keeper" || e["state"]["state"] != "running") return;
    std::lock_guard lock(mu);
    ++running;
    cv.notify_all();
  }
  void wait_for_running(int n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return running >= n; });
  }
};

double ms(steady_clock::duration d) { return duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  fs::path home = fs::temp_directory_path() / ("keeper-bench-" + std::to_string(::getpid()));
  fs::path build = home / "bin" / "bench";
  fs::create_directories(build);
  fs::copy_file(FAKE_HELPER, build / tolvey::kHelperProgramName);
  std::ofstream(build / "helper.json") << R"({"build":"bench"})";

  tolvey::KeeperTimings defaults;
  std::printf("back-off floor after a crash: %.0f ms\n", ms(defaults.backoff_first));
  std::printf("%-6s %22s %26s %14s\n", "round", "start->running (ms)", "crash->running (ms)",
              "over floor");
  for (int r = 1; r <= rounds; ++r) {
    Watch watch;
    tolvey::KeeperConfig config;
    config.home = home;
    config.builtin.version = "bench";
    config.builtin.label = "bench";
    config.plan_provider = [&](const fs::path&, const tolvey::BuiltinHelper&) -> tolvey::LaunchPlan {
      return tolvey::RunPlan{build, {}};
    };
    config.on_event = [&](const Json& e) { watch.on_event(e); };
    auto keeper = tolvey::new_keeper(std::move(config));

    auto t0 = steady_clock::now();
    tolvey::spawn_keeper(keeper);
    watch.wait_for_running(1);
    auto first = steady_clock::now() - t0;

    auto pid = keeper->helper_pid();
    auto t1 = steady_clock::now();
    ::kill(static_cast<pid_t>(*pid), SIGKILL);
    watch.wait_for_running(2);
    auto again = steady_clock::now() - t1;

    std::printf("%-6d %22.1f %26.1f %13.1f\n", r, ms(first), ms(again),
                ms(again) - ms(defaults.backoff_first));
    tolvey::keeper_stop(keeper);
    keeper->wait_thread_end(seconds(30));
  }
  fs::remove_all(home);
  return 0;
}
