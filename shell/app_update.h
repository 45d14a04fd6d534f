// The app's own updates as the desktop program drives them: the check loop,
// deciding to install a fetched version at once, to wait or to ask, the
// install paths (now, when the helper is quiet, at quit), and the four update
// commands. The fetch, the update memory and the install on disk are
// follow/'s (app_fetch.h, update_memory.h, app_install.h).
//
//   start_update_checker(state);  // once per run: a check now, then every 300 s
//   spawn_update_task(state);     // one forced check (tray, update_retry)
//   install_update_at_quit(state);
//
// Thread-safety: any thread. Checks block their thread (probe, fetch, and an
// install that stops the helper); `install_update_now` ends the process when
// it succeeds, and refuses while another install runs ("Tolvey is being
// updated.", passed on by update_restart). `maybe_install_update`
// returns at once: its install runs on the blocking pool.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/result.h"
#include "follow/app_fetch.h"
#include "follow/update_memory.h"
#include "platform/channel.h"
#include "server/helper_state.h"
#include "server/server_file.h"

namespace tolvey {

struct AppState;

// The waits and the installer, process-wide; tests scale the waits and may
// give another app folder.
struct UpdateSettings {
  Millis interval{300'000};       // between two checks of the loop
  Millis request_limit = kUpdateRequestLimit;  // each request of a fetch, body included
  Clock* clock = &real_clock();
  // Installs a verified package: makes the new copy ready, then asks
  // `before_swap` (which stops the helper; its error ends the install) and
  // puts the copy in place; on success the program restarts. Empty: the
  // self-contained folder the running program lies in is replaced.
  std::function<Status(const UpdateRelease&, const std::string& package, const std::function<Status()>& before_swap)>
      install;
  // Whether start_update_checker starts the loop; tests of other parts that
  // reach a server turn it off, so no check of its own meets their server.
  bool loop = true;
};
UpdateSettings& update_settings();

// Starts the loop once per process (later calls do nothing).
void start_update_checker(AppState& state);
// The loop's body: a check, a wait, again, until the app state is gone.
void update_loop(std::weak_ptr<AppState> state);
// One forced check on the blocking pool.
void spawn_update_task(AppState& state);
void check_for_update_once(AppState& state);
void check_for_update(AppState& state, bool forced);
void update_decide_now(AppState& state);

UpdateState update_state_snapshot(const AppState& state);
std::string update_menu_label(const AppState& state);
// "tolvey:update" to every window and a fresh tray.
void publish_update_state(AppState& state);

[[nodiscard]] Status install_update_now(AppState& state);
void maybe_install_update(AppState& state, const HelperState& helper);
void install_update_at_quit(AppState& state);
void note_update_later(AppState& state);

// The four update commands, as the dispatch calls them after their caller
// check (no arguments).
Result<Json> cmd_update_state(AppState& state, platform::Call& call);
Result<Json> cmd_update_later(AppState& state, platform::Call& call);
Result<Json> cmd_update_retry(AppState& state, platform::Call& call);
Result<Json> cmd_update_restart(AppState& state, platform::Call& call);

}  // namespace tolvey
