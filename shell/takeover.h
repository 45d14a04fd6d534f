// Letting the app's own helper take over from another helper on this
// computer, from the takeover screen.
//
// Thread-safety: runs on the blocking pool (it waits for the server, the
// follow and the helper's start).
#pragma once

#include "common/json.h"
#include "common/result.h"
#include "platform/channel.h"
#include "shell/app_state.h"

namespace tolvey {

// Brings the app's helper to the server's build first; on failure the
// takeover screen shows why. Then clears "keepService", starts the keeper
// when none runs and asks the helper to try again.
Result<Json> takeover_accept(AppState& state, platform::Call& call);

}  // namespace tolvey
