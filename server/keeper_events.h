// The app's reaction to what the keeper reports: a problem on entering
// "failed", the helper state log line, the tray, "tolvey:helper", the
// takeover screen on "busy", app.json on "running", helper paths to open.
//
// Everything it does to the app goes through KeeperEventHost, which the shell
// fills (the host lives in the app state; the keeper's callback keeps only a
// weak reference to it, so the keeper never keeps the app alive):
//
//   keeper.on_event = [weak = std::weak_ptr(app)](const Json& e) {
//     if (auto app = weak.lock()) on_keeper_event(e, app->keeper_host);
//   };
//
// Thread-safety: called on the keeper thread, one event at a time.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/log_fn.h"
#include "server/helper_state.h"

namespace tolvey {

struct KeeperEventHost {
  // A copy of the slot's keeper state, or "service"/"stopped" without one.
  std::function<HelperState()> helper_state_snapshot;
  std::function<void(std::string_view what, std::string_view where, std::string_view detail)>
      note_problem;
  LogFn log;
  std::function<void()> refresh_tray;
  std::function<void(const Json& state)> emit_helper;  // "tolvey:helper" to every window
  std::function<bool()> takeover_shown;   // the current screen is the takeover screen
  std::function<bool()> keep_service;     // prefs.json "keepService"
  // Screen "takeover" {kind "terminal", this system, no error}, then the
  // app's own screens in the main window.
  std::function<void()> show_takeover;
  std::function<void()> write_app_json;
  std::function<void()> go_to_server;
  // The path when it is a safe path on the server.
  std::function<std::optional<std::string>(std::string_view)> server_path_of;
  std::function<void(const std::string& path)> open_server_path;
  std::function<void(const HelperState&)> maybe_install_update;
  std::function<void(const HelperState&)> check_follow_on_state;
};

// The state word of the previous "keeper" event; one per process.
class LastHelperState {
 public:
  std::mutex mu;
  std::string state;
};
LastHelperState& last_helper_state();

void on_keeper_event(const Json& event, const KeeperEventHost& host,
                     LastHelperState& last = last_helper_state());

}  // namespace tolvey
