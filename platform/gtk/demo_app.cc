// A small program on the platform layer: one window on a local page that
// calls a command. For the tests (second launches) and the benchmark.
//
//   platform_demo [ARGS...]
// Environment: TOLVEY_DEMO_ID the single-instance identifier (default
// "com.tolvey.platform-demo"); TOLVEY_DEMO_LAUNCHES a file that gets one line
// per handed-over launch; TOLVEY_DEMO_REPORT: print the time from process
// start to the page's first command call ("loaded-ms N") once it comes;
// TOLVEY_DEMO_EXIT_WHEN_LOADED: end then; TOLVEY_DEMO_RESTART_FILE: a file
// counting runs: the first run restarts itself once the page has loaded, the
// second ends.
#include <time.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/gtk/gtk_app.h"

using namespace tolvey;
using namespace tolvey::platform;

namespace {

double process_ms() {
  // Since the process started: the kernel's start time against the boot clock.
  std::ifstream stat("/proc/self/stat");
  std::string s((std::istreambuf_iterator<char>(stat)), {});
  auto close = s.rfind(')');
  std::istringstream rest(s.substr(close + 2));
  std::string field;
  unsigned long long start_ticks = 0;
  for (int i = 3; i <= 22 && rest >> field; ++i)
    if (i == 22) start_ticks = std::stoull(field);
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  double now_ms = now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
  return now_ms - start_ticks * 1000.0 / sysconf(_SC_CLK_TCK);
}

const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>Demo</title>
<script type="module" crossorigin src="./demo.js"></script></head>
<body><h1>Tolvey platform demo</h1><p id="p">loading</p></body></html>)";

const char* kScript = R"(const b = window.__TOLVEY_BRIDGE__;
b.invoke('loaded', {}).then((r) => { document.getElementById('p').textContent = r; });)";

}  // namespace

int main(int argc, char** argv) {
  const char* id = std::getenv("TOLVEY_DEMO_ID");
  const char* launches = std::getenv("TOLVEY_DEMO_LAUNCHES");
  bool exit_when_loaded = std::getenv("TOLVEY_DEMO_EXIT_WHEN_LOADED") != nullptr;
  bool report = exit_when_loaded || std::getenv("TOLVEY_DEMO_REPORT") != nullptr;
  const char* restart_file = std::getenv("TOLVEY_DEMO_RESTART_FILE");

  AppConfig c;
  c.identifier = id ? id : "com.tolvey.platform-demo";
  c.product_name = "Tolvey demo";
  c.args.assign(argv, argv + argc);
  c.deep_link_schemes = {"tolvey"};
  c.assets = asset_table({{"/index.html", {"text/html; charset=utf-8", kPage}},
                          {"/demo.js", {"text/javascript; charset=utf-8", kScript}}});
  c.content_security_policy = "default-src 'self'";
  c.check = [](const CallOrigin& o, std::string_view cmd) -> Status {
    if (o.local && o.label == "main") return {};
    return fail("Command " + std::string(cmd) + " not allowed by ACL");
  };
  App* app_ptr = nullptr;
  c.handler = [&](Call& call) {
    if (call.command != "loaded") return false;
    call.reply.ok("loaded");
    if (report) {
      std::printf("loaded-ms %.1f\n", process_ms());
      std::fflush(stdout);
    }
    if (exit_when_loaded) app_ptr->exit(0);
    if (restart_file) {
      std::string runs;
      std::ifstream(restart_file) >> runs;
      std::ofstream(restart_file) << (runs.empty() ? "1" : "2");
      if (runs.empty()) {
        app_ptr->restart();
      } else {
        app_ptr->exit(0);
      }
    }
    return true;
  };
  c.on_second_launch = [launches](App&, const SecondLaunch& l) {
    if (!launches) return;
    std::ofstream out(launches, std::ios::app);
    for (std::size_t i = 1; i < l.args.size(); ++i) out << (i > 1 ? " " : "") << l.args[i];
    out << "|" << l.cwd << "\n";
  };

  auto built = gtk::build_app(std::move(c));
  if (!built) {
    std::fprintf(stderr, "Tolvey could not start: %s\n", built.error().c_str());
    return 1;
  }
  if (!*built) return 0;
  App& app = **built;
  app_ptr = &app;
  return app.run(
      [](App& a) {
        WindowOptions o;
        o.label = "main";
        o.url = a.local_url("/index.html");
        o.title = "Tolvey demo";
        o.inner_size = {800, 600};
        o.centred = true;
        o.visible = true;
        auto w = a.create_window(std::move(o));
        if (!w) std::fprintf(stderr, "windows: main: %s\n", w.error().c_str());
      },
      nullptr);  // closing the window ends the demo
}
