// The commands that pages call, their caller checks, and the dispatch that
// routes each call to its handler on the main thread, a task, or the
// blocking pool.
//
// Thread-safety: `invoke_handler` runs on the main thread; task handlers on
// the window layer's task runner. Every call gets exactly one reply.
#pragma once

#include <string_view>

#include "platform/channel.h"
#include "shell/app_state.h"

namespace tolvey {

// The caller checks: a failure is the call's error text.
Status check_own_screen(const AppState& state, const platform::CallOrigin& caller);
Status check_server_page(const AppState& state, const platform::CallOrigin& caller);
// The server-page check, else the own-screens check.
Status check_either(const AppState& state, const platform::CallOrigin& caller);

// Returns false for a name that is not one of the program's commands.
bool invoke_handler(const AppRef& state, platform::Call& call);

// The current FollowState as the pages get it.
Json follow_state_json(AppState& state);

// What `app_info` answers the calling window.
Json app_info(AppState& state, const std::string& window);

}  // namespace tolvey
