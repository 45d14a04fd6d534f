#include "shell/links.h"

#include "common/url.h"
#include "server/address.h"
#include "server/probe.h"
#include "shell/reach.h"
#include "shell/windows.h"

namespace tolvey {

void open_deep_link(AppState& state, std::string_view link) {
  const auto url = parse_url(link);
  if (!url || url->scheme != "tolvey") return;
  std::optional<std::string> server_text, path;
  if (url->query) {
    for (const auto& [key, value] : form_pairs(*url->query)) {
      if (key == "server") server_text = value;
      if (key == "path") path = server_path_of(value);  // the last counts, also when refused
    }
  }
  const auto chosen = state.server_address();
  if (server_text) {
    auto address = normalise_address(*server_text);
    if (address.ok() && (!chosen || *chosen != *address)) {
      check_link_server(state.shared_from_this(), std::move(address).value(), path);
      return;
    }
  }
  if (!chosen) {
    state.set_screen(screens::Where{});
    return;
  }
  open_server_path(state, path.value_or("/"));
}

void check_link_server(const AppRef& state, std::string address, std::optional<std::string> path) {
  state->app.tasks().spawn_blocking([state, address = std::move(address), path = std::move(path)] {
    const ServerAnswer answer = probe_server(address);
    if (const auto* file = std::get_if<ServerFile>(&answer)) {
      state->set_screen(screens::Confirm{address, file->name, path});
    } else {
      state->set_screen(screens::Where{address, probe_error_text(std::get<ProbeError>(answer), address), true});
    }
    focus_main_window(*state);
  });
}

void on_deep_link_event(AppState& state, const std::string& payload) {
  const auto links = parse_json_strict(payload, RepeatedKeys::keep_last);
  if (!links.ok() || !links->is_array() || links->empty() || !(*links)[0].is_string()) return;
  open_deep_link(state, (*links)[0].get<std::string>());
}

void confirm_link(AppState& state, bool yes) {
  const Screen screen = state.screen.current();
  const auto* confirm = std::get_if<screens::Confirm>(&screen);
  if (!confirm) return;
  if (yes) {
    change_server_restart(state, confirm->origin, confirm->path);
  } else {
    go_to_server(state);
  }
}

}  // namespace tolvey
