#include "shell/quit.h"

#include "shell/app_update.h"
#include "shell/reach.h"
#include "shell/windows.h"

namespace tolvey {

namespace {

// Steps 2 to 4, run by whoever changed `quitting` from false. The keeper
// stops for good: an install that fails meanwhile on another thread starts
// no helper again.
void save_install_stop(AppState& state, bool install_update) {
  save_window_frames(state);
  if (install_update) install_update_at_quit(state);
  close_keeper(state.keeper);
  // An unpack cut off by the end of the process would leave its folder.
  state.unpacks.stop(std::chrono::seconds(5));
}

}  // namespace

void quit_app_now(AppState& state) {
  if (state.quitting.exchange(true)) return;
  save_install_stop(state, true);
  stop_dictation(state);
  state.app.exit(0);
}

void quit_dialog_answer(AppState& state, const std::optional<std::string>& button) {
  if (button && (*button == "Quit" || *button == "Yes" || *button == "OK")) quit_app_now(state);
}

void run_event(AppState* state, platform::RunEvent& event) {
  using Kind = platform::RunEvent::Kind;
  if (event.kind == Kind::kExitRequested && !event.code) {
    if (!state || !state->quitting.load()) event.prevent();
    return;
  }
  if (!state) return;
  // A restart (a change of server) must not install a waiting update: the
  // installer would end the process and the restart would be lost.
  if (!state->quitting.exchange(true)) save_install_stop(*state, !event.restarting);
  stop_dictation(*state);
}

}  // namespace tolvey
