// Start-up and memory of the platform layer against the bare stack.
//
//   startup_bench [RUNS]    (in a graphical session or under xvfb-run)
//
// Starts bare_webkit and platform_demo RUNS times each (default 5), reads
// the time from process start to the page's first call, then sums the
// proportional set size (PSS) of the program and every process below it
// (WebKit's web and network processes) a moment after the load, and prints
// medians side by side with their ratio.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Sample {
  double load_ms = 0;
  double pss_mib = 0;
};

// Every process below `root`, the root included.
std::vector<int> tree(int root) {
  std::map<int, std::vector<int>> children;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string s((std::istreambuf_iterator<char>(stat)), {});
    auto close = s.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(s.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    children[ppid].push_back(std::stoi(name));
  }
  std::vector<int> out{root};
  for (std::size_t i = 0; i < out.size(); ++i)
    for (int c : children[out[i]]) out.push_back(c);
  return out;
}

double pss_kib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Pss:", 0) == 0) return std::stod(line.substr(4));
  return 0;
}

bool run_once(const std::string& program, int n, Sample& sample) {
  std::string runtime = "/tmp/tolvey-bench-" + std::to_string(getpid()) + "-" + std::to_string(n);
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  std::vector<std::string> extra{"TOLVEY_DEMO_REPORT=1", "XDG_RUNTIME_DIR=" + runtime,
                                 "TOLVEY_DEMO_ID=bench.tolvey." + std::to_string(getpid()) + "." + std::to_string(n)};
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  for (auto& e : extra) env.push_back(e.data());
  env.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), env.data());
  close(out[1]);
  if (rc != 0) return false;

  FILE* f = fdopen(out[0], "r");
  char line[256];
  bool ok = false;
  while (fgets(line, sizeof line, f)) {
    if (std::sscanf(line, "loaded-ms %lf", &sample.load_ms) == 1) {
      ok = true;
      break;
    }
  }
  if (ok) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // let the page settle
    double kib = 0;
    for (int p : tree(pid)) kib += pss_kib(p);
    sample.pss_mib = kib / 1024;
  }
  kill(-pid, SIGTERM);
  fclose(f);
  waitpid(pid, nullptr, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(-pid, SIGKILL);
  fs::remove_all(runtime);
  return ok;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  fs::path here = fs::canonical("/proc/self/exe").parent_path();
  std::string bare = (here / "bare_webkit").string();
  std::string layer = (here.parent_path().parent_path() / "platform" / "platform_demo").string();
  std::map<std::string, std::vector<Sample>> results;
  for (int i = 0; i < runs; ++i) {
    for (const auto& [name, program] : {std::pair{"bare", bare}, std::pair{"layer", layer}}) {
      Sample s;
      if (!run_once(program, i, s)) {
        std::fprintf(stderr, "%s did not load its page\n", name);
        return 1;
      }
      results[name].push_back(s);
    }
  }
  auto load = [&](const std::string& n) {
    std::vector<double> v;
    for (auto& s : results[n]) v.push_back(s.load_ms);
    return median(v);
  };
  auto pss = [&](const std::string& n) {
    std::vector<double> v;
    for (auto& s : results[n]) v.push_back(s.pss_mib);
    return median(v);
  };
  std::printf("%d runs each, medians\n", runs);
  std::printf("%-28s %10s %10s %8s\n", "", "bare", "layer", "ratio");
  std::printf("%-28s %10.1f %10.1f %8.2f\n", "start to page loaded (ms)", load("bare"), load("layer"),
              load("layer") / load("bare"));
  std::printf("%-28s %10.1f %10.1f %8.2f\n", "PSS of all processes (MiB)", pss("bare"), pss("layer"),
              pss("layer") / pss("bare"));
  return 0;
}
