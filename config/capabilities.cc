#include "config/capabilities.h"

#include <string>

namespace tolvey {
namespace {

const std::vector<std::string>& framework_grants() {
  static const std::vector<std::string> v = {
      "core:event:allow-listen",          "core:event:allow-unlisten",
      "core:window:default",              "core:window:allow-start-dragging",
      "core:window:allow-minimize",       "core:window:allow-toggle-maximize",
      "core:window:allow-close",
  };
  return v;
}

}  // namespace

Capability own_screens_capability() {
  Capability c;
  c.identifier = "own-screens";
  c.local = true;
  c.windows = {"main"};
  c.permissions = framework_grants();
  for (const char* p : {"allow-app-info", "allow-change-server", "allow-confirm-link",
                        "allow-connect-server", "allow-quit-app", "allow-screen-state",
                        "allow-takeover-accept", "allow-takeover-keep", "allow-try-again",
                        "allow-update-later", "allow-update-restart", "allow-update-retry",
                        "allow-update-state"})
    c.permissions.push_back(p);
  return c;
}

Capability server_page_capability(std::string_view address) {
  Capability c;
  c.identifier = "server-page";
  c.local = true;  // the framework's default for a new capability
  c.windows = {"main", "meters"};
  c.remote_urls = {std::string(address) + "/*"};
  c.permissions = framework_grants();
  for (const char* p :
       {"allow-app-info", "allow-which-computer", "allow-bar-ready", "allow-bar-gone",
        "allow-add-computer-start", "allow-add-computer-wait", "allow-open-meters-window",
        "allow-meters-pin", "allow-open-in-main", "allow-set-count", "allow-update-state",
        "allow-update-restart", "allow-update-later", "allow-update-retry",
        "allow-helper-note-seen", "allow-trust-folder", "allow-log-page-error",
        "allow-take-problems", "allow-voice-status", "allow-voice-microphones",
        "allow-voice-set", "allow-voice-start", "allow-voice-stop", "allow-voice-cancel",
        "allow-voice-download", "allow-voice-download-cancel", "allow-voice-open-settings",
        "allow-report-build"})
    c.permissions.push_back(p);
  return c;
}

void allow_server_page(Permissions& perms, std::atomic<bool>& allowed, std::string_view address,
                       const LogFn& log) {
  if (allowed.exchange(true)) return;
  Status s = perms.add_capability(server_page_capability(address));
  if (s) {
    if (log) log("bridge: allowed for " + std::string(address));
    return;
  }
  allowed.store(false);
  if (log) log("bridge: could not allow " + std::string(address) + ": " + s.error());
}

}  // namespace tolvey
