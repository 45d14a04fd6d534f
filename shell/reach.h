// Taking the program to its chosen server: reaching it, showing it again,
// choosing another one, and opening a path of it in the main window.
//
// Thread-safety: any thread. `reach_server` spawns its work and returns;
// `change_server_restart` does not return when it restarts the program.
#pragma once

#include <optional>
#include <string>

#include "shell/app_state.h"

namespace tolvey {

// Probes the server once (on the blocking pool), then shows its page or the
// "unreachable" screen.
void reach_server(const AppRef& state, std::string address, std::optional<std::string> path);
// The body of a reach, on the caller's thread.
void reach_server_now(AppState& state, const std::string& address, const std::optional<std::string>& path);

void go_to_server(AppState& state);
void change_server_restart(AppState& state, const std::string& address, const std::optional<std::string>& path);
void open_server_path(AppState& state, const std::string& path);

// Follows the server's helper build (shell/follow_host.cc); blocks.
void follow_server_helper(AppState& state, const ServerFile& file);
// The app-update loop, which a later subsystem fills in.
void start_update_checker(AppState& state);
// The text of the tray's update item, and one update check at once.
std::string update_menu_label(AppState& state);
void spawn_update_task(AppState& state);
void stop_dictation(AppState& state);

}  // namespace tolvey
