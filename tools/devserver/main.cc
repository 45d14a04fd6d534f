// The development server: stands in for the person's Tolvey on 127.0.0.1.
//
//   tolvey_devserver [--port 8787] [--name TEXT] [--format N]
//                    [--app-version V] [--site DIR] [--files DIR]
//                    [--models DIR]
//
// Prints "devserver: serving http://127.0.0.1:<port>" once it listens (port
// 0 picks a free one) and serves until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/devserver/dev_site.h"

int main(int argc, char** argv) {
  tolvey::DevSiteOptions options;
  options.site = TOLVEY_DEVSERVER_SITE;
  tolvey::TestServerOptions listen{.port = 8787};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) {
      std::fprintf(stderr, "devserver: %s needs a value\n", arg.c_str());
      return 2;
    }
    std::string value = argv[++i];
    if (arg == "--port") listen.port = static_cast<std::uint16_t>(std::atoi(value.c_str()));
    else if (arg == "--name") options.name = value;
    else if (arg == "--format") options.format = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
    else if (arg == "--app-version") options.app_version = value;
    else if (arg == "--site") options.site = value;
    else if (arg == "--files") options.files = value;
    else if (arg == "--models") options.models = value;
    else {
      std::fprintf(stderr, "devserver: unknown option %s\n", arg.c_str());
      return 2;
    }
  }
  // Block the stop signals before any thread starts, then wait for one.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  tolvey::TestServer server(listen);
  if (!server.ok()) {
    std::fprintf(stderr, "devserver: %s\n", server.error().c_str());
    return 1;
  }
  tolvey::serve_dev_site(server, options);
  std::printf("devserver: serving %s\n", server.address().c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
