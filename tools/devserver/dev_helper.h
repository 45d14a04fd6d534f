// The development server's helper offer: signed archives of the fake helper
// at a build label that can be changed while the server runs, so a
// development run shows the desktop program following its server.
//
//   DevHelper helper(server, site, {.build = "0.2.0 (2030-01-01, dev0001)",
//                                   .secret_key = key_text, .program = fake});
//   GET /dev/helper-build?build=LABEL   offers LABEL from now on
//   GET /app/helper-<digest>.tar.gz     the archive of each offered build
//
// Thread-safety: any thread.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.h"
#include "tools/devserver/dev_site.h"
#include "tools/testserver/test_server.h"

namespace tolvey {

struct DevHelperOptions {
  std::string build;                // the build label offered first
  std::string secret_key;           // minisign secret-key file text (unencrypted)
  std::filesystem::path program;    // the helper program put in each archive
};

class DevHelper {
 public:
  DevHelper(TestServer& server, DevSiteOptions site, DevHelperOptions options);

  // Makes, signs and serves the archive of `build`, and a description that
  // offers it.
  Status offer(const std::string& build);
  // Answers /dev/helper-build; nothing for other paths.
  std::optional<Route> handle(const Request& request);

 private:
  TestServer& server_;
  std::mutex mu_;
  DevSiteOptions site_;
  DevHelperOptions options_;
};

}  // namespace tolvey
