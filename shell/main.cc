// tolvey_desktop: the desktop program's entry.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "config/builtin_config.h"
#include "platform/gtk/gtk_app.h"
#include "server/helper_home.h"
#include "shell/program.h"
#include "shell/quit.h"

int main(int argc, char** argv) {
  using namespace tolvey;
#if defined(__GLIBC__)
  // One heap for all our threads: they allocate little and seldom, and a
  // heap per thread keeps pages of its own for the program's whole life.
  mallopt(M_ARENA_MAX, 1);
#endif
  // An update runs a new copy this way once before it puts it in place.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("%s\n", std::string(app_version()).c_str());
    return 0;
  }
  auto home = helper_home_dir();
  if (!home.ok()) {
    std::fprintf(stderr, "%s\n", home.error().c_str());
    return 2;
  }
  std::vector<std::string> args(argv, argv + argc);
  const bool hidden = started_hidden(args);

  auto program = make_program();
  if (!program.ok()) {
    std::fprintf(stderr, "Tolvey could not start: %s\n", program.error().c_str());
    return 101;
  }
  Program& p = **program;
  auto app = platform::gtk::build_app(program_config(p, args));
  if (!app.ok()) {
    std::fprintf(stderr, "Tolvey could not start: %s\n", app.error().c_str());
    return 1;
  }
  if (!*app) return 0;  // another copy runs and has this launch's command line

  const SetupInput input = program_setup(p, *home, hidden);
  const int code = (*app)->run([&](platform::App& a) { setup_app(a, input); },
                               [&](platform::App&, platform::RunEvent& e) {
                                 auto state = p.registry.get();
                                 run_event(state.get(), e);
                               });
  // Threads of the keeper or the pools may still sleep; end without running
  // static destructors under them.
  std::fflush(nullptr);
  std::_Exit(code);
}
