// The tray icon "main": the helper's state in its tooltip and menu, the
// program's quick actions (open, stop this computer, start at log-in, update,
// change server, quit) and the builds of the app and the helper. The tray
// keeps no copy of what it shows: every refresh reads it afresh.
//
// Thread-safety: create_tray and on_tray_menu_event on the main thread;
// refresh_tray from any thread (the rebuild runs on the main thread); the
// text functions are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "follow/follow_memory.h"
#include "platform/tray.h"
#include "server/helper_state.h"
#include "shell/app_state.h"

namespace tolvey {

// The tray's picture: 96 by 96 RGBA PNG, a white glyph on a transparent ground.
std::string_view tray_icon_png();

void create_tray(AppState& state);
void refresh_tray(AppState& state);
platform::Menu build_tray_menu(AppState& state);
void on_tray_menu_event(AppState& state, const std::string& id);

// The need text (none when nothing needs the person) and the status line.
std::pair<std::optional<std::string>, std::string> tray_status_texts(std::uint32_t need_count,
                                                                      const HelperState& helper, bool keep_service);
// The app's build, the helper's, and at most one line on following.
std::vector<std::string> tray_version_lines(const FollowState& follow);
// The question asked before quitting while agents work.
platform::MessageDialog tray_quit_question(std::uint32_t working);

}  // namespace tolvey
