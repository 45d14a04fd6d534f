// The start decision: which server, which screen, whether the helper keeper
// starts; and the keeper's wiring into the app.
//
// Thread-safety: start_app on the main thread, once per run.
#pragma once

#include <optional>
#include <string>

#include "shell/app_state.h"

namespace tolvey {

void start_app(AppState& state, const std::optional<std::string>& pending_link);

// Starts the app's helper keeper unless one runs.
void start_app_keeper(AppState& state);

// What the keeper's events do to the app; filled once before a keeper runs.
void fill_keeper_host(AppState& state);

}  // namespace tolvey
