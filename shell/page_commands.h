// The server page's commands that ask the app's own helper: opening a
// repository's folder in a terminal (`trust_folder`) and adding this
// computer (`add_computer_start`, `add_computer_wait`). The dispatch reads
// their arguments and runs the server-page check first; they run on the
// blocking pool, since the helper may take minutes to answer.
//
// Thread-safety: any thread.
#pragma once

#include "common/json.h"
#include "common/result.h"
#include "platform/channel.h"
#include "shell/app_state.h"

namespace tolvey {

inline constexpr const char* kNoOwnHelper = "The helper is not run by this app.";
inline constexpr const char* kNoServerFile = "The server's file was not read yet.";

// {"key"}: null once the terminal runs.
Result<Json> cmd_trust_folder(AppState& state, platform::Call& call);
// {"name"?}: {"code", "name", "system"} for the page to show.
Result<Json> cmd_add_computer_start(AppState& state, platform::Call& call);
// This computer as the helper now names it, or null.
Result<Json> cmd_add_computer_wait(AppState& state, platform::Call& call);

}  // namespace tolvey
