#include "shell/reach.h"

#include "config/capabilities.h"
#include "follow/follow_memory.h"
#include "server/probe.h"
#include "shell/app_update.h"
#include "shell/prefs.h"
#include "shell/windows.h"

namespace tolvey {

void reach_server(const AppRef& state, std::string address, std::optional<std::string> path) {
  state->app.tasks().spawn_blocking([state, address = std::move(address), path = std::move(path)] {
    reach_server_now(*state, address, path);
  });
}

void reach_server_now(AppState& state, const std::string& address, const std::optional<std::string>& path) {
  ServerAnswer answer = probe_server(address);
  if (auto* error = std::get_if<ProbeError>(&answer)) {
    follow_store().mark_checked();
    start_update_checker(state);
    state.log("server: " + address + ": " + probe_error_log_form(*error));
    const std::string words = error->kind == ProbeError::Kind::Nothing
                                  ? "Can't reach your Tolvey at " + address + ". Agents already working carry on."
                                  : probe_error_text(*error, address);
    state.set_screen(screens::Unreachable{address, words});
    return;
  }
  const ServerFile& file = std::get<ServerFile>(answer);
  state.log("start: reached " + address + ": showing its page" + (path ? " at " + *path : ""));
  state.server_file.set(file);
  show_server_page(state, path);
  start_update_checker(state);
  follow_server_helper(state, file);
}

void go_to_server(AppState& state) {
  const auto server = state.server_address();
  if (!server) {
    state.set_screen(screens::Where{});
    return;
  }
  if (!state.server_file.get()) {
    reach_server(state.shared_from_this(), *server, std::nullopt);
    return;
  }
  show_server_page(state, std::nullopt);
}

void change_server_restart(AppState& state, const std::string& address, const std::optional<std::string>& path) {
  const auto before = state.server_address();
  const bool changed = before && *before != address;
  update_prefs(state.prefs_path, [&](Prefs& p) { p.server = address; });
  if (changed) {
    state.log("server changed to " + address + ": restarting");
    stop_dictation(state);
    stop_keeper(state.keeper);
    // Every restart takes the run loop's road: the exit steps save the frames
    // (and install no waiting update, which would end the process and lose
    // the restart), then the window layer lets go of the single-instance
    // guard before the new process starts.
    state.app.restart();
    return;
  }
  allow_server_page(state.permissions, state.server_page_allowed, address,
                    [&state](std::string_view t) { state.log(t); });
  state.chosen_server.set(address);
  reach_server(state.shared_from_this(), address, path);
}

void open_server_path(AppState& state, const std::string& path) {
  focus_main_window(state);
  const bool on_server = std::holds_alternative<screens::Server>(state.screen.current());
  const bool bar = state.own_bar_windows.with([](auto& set) { return set.contains("main"); });
  if (on_server && bar) {
    state.events.emit_to("main", "tolvey:open", Json{{"path", path}});
    return;
  }
  const auto server = state.server_address();
  if (!server) return;
  state.pending_open.set(path);
  if (on_server) {
    show_server_page(state, path);
  } else {
    reach_server(state.shared_from_this(), *server, path);
  }
}

}  // namespace tolvey
