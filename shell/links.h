// Invite links ("tolvey://…?server=…&path=…") and second launches.
//
// Thread-safety: any thread; probes run on the blocking pool.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/app_state.h"

namespace tolvey {

void open_deep_link(AppState& state, std::string_view link);
void check_link_server(const AppRef& state, std::string address, std::optional<std::string> path);
// The deep-link service's new-link event: a JSON array of links, first counts.
void on_deep_link_event(AppState& state, const std::string& payload);
// The `confirm_link` command's body, after the caller check.
void confirm_link(AppState& state, bool yes);

}  // namespace tolvey
