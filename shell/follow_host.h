// The follow routines' view of the desktop program, and the calls the shell
// makes into them.
//
// Thread-safety: any thread; the host refers to the app state, which must
// outlive its use (it does: every caller holds the state).
#pragma once

#include "follow/follow_host.h"
#include "shell/app_state.h"

namespace tolvey {

FollowHost follow_host(AppState& state);

}  // namespace tolvey
