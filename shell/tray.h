// The tray icon "main": opening the window and quitting.
//
// Thread-safety: create_tray on the main thread; refresh_tray from any thread.
#pragma once

#include "shell/app_state.h"

namespace tolvey {

void create_tray(AppState& state);
void refresh_tray(AppState& state);
void on_tray_menu_event(AppState& state, const std::string& id);

}  // namespace tolvey
