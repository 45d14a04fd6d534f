// The development server: stands in for the person's Tolvey on 127.0.0.1.
//
//   tolvey_devserver [--port 8787] [--name TEXT] [--format N]
//                    [--app-version V] [--site DIR] [--files DIR]
//                    [--release DIR]   (a signed app release: update.json and its package)
//                    [--helper-build LABEL --helper-key SECRET_KEY_FILE
//                     [--helper-program FILE]] [--models DIR]
//
// With a helper key it offers the fake helper as a signed archive at the
// build LABEL; GET /dev/helper-build?build=OTHER changes the build offered.
// With a models folder it serves its speech models under /models/.
//
// Prints "devserver: serving http://127.0.0.1:<port>" once it listens (port
// 0 picks a free one) and serves until SIGINT or SIGTERM.
#include <csignal>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/fileio.h"
#include "tools/devserver/dev_helper.h"
#include "tools/devserver/dev_site.h"

namespace {
const char* const kUsage =
    "usage: tolvey_devserver [--port 8787] [--name TEXT] [--format N]\n"
    "                        [--app-version V] [--site DIR] [--files DIR]\n"
    "                        [--release DIR] [--models DIR]\n"
    "                        [--helper-build LABEL --helper-key SECRET_KEY_FILE [--helper-program FILE]]\n"
    "A stand-in Tolvey server on 127.0.0.1 with a demo page; see the README.\n";
}  // namespace

int main(int argc, char** argv) {
  tolvey::DevSiteOptions options;
  options.site = TOLVEY_DEVSERVER_SITE;
  tolvey::TestServerOptions listen{.port = 8787};
  tolvey::DevHelperOptions helper{.program = TOLVEY_DEVSERVER_FAKE_HELPER};
  std::string helper_key;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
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
    else if (arg == "--release") options.release = value;
    else if (arg == "--helper-build") helper.build = value;
    else if (arg == "--helper-key") helper_key = value;
    else if (arg == "--helper-program") helper.program = value;
    else if (arg == "--models") options.models = value;
    else {
      std::fprintf(stderr, "devserver: unknown option %s\n%s", arg.c_str(), kUsage);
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
  std::unique_ptr<tolvey::DevHelper> offer;
  if (!helper_key.empty()) {
    auto key = tolvey::read_file(helper_key);
    if (!key || helper.build.empty()) {
      std::fprintf(stderr, "devserver: --helper-key needs a readable key file and --helper-build\n");
      return 2;
    }
    helper.secret_key = std::move(*key);
    offer = std::make_unique<tolvey::DevHelper>(server, options, helper);
    if (auto offered = offer->offer(helper.build); !offered) {
      std::fprintf(stderr, "devserver: %s\n", offered.error().c_str());
      return 1;
    }
    server.set_handler([site = tolvey::dev_site_handler(options, server.address()),
                        h = offer.get()](const tolvey::Request& r) {
      if (auto route = h->handle(r)) return route;
      return site(r);
    });
  }
  std::printf("devserver: serving %s\n", server.address().c_str());
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  return 0;
}
