// The two windows: "main" (the local screens, then the server's page) and
// "meters" (the server's /meters page), their page policy, frames and events.
//
// Thread-safety: any thread; window work hops to the main thread through the
// window layer. No app-state lock is held across a window operation.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/window.h"
#include "shell/app_state.h"
#include "shell/prefs.h"

namespace tolvey {

// The first page of the main window.
inline constexpr std::string_view kOwnScreensPath = "/index.html";

std::optional<platform::Window> ensure_main_window(AppState& state);
void focus_main_window(AppState& state);
void show_meters_window(AppState& state);
void create_meters_window(AppState& state, const std::string& address);
void pin_meters_window(AppState& state, bool pinned);
void save_window_frames(AppState& state);
void show_server_page(AppState& state, const std::optional<std::string>& path);
void show_own_screens(AppState& state);

// The script every page of a window gets before its own: the read-only
// `window.__TOLVEY_APP__` object, then the app bar (shell/app_bar.js).
std::string page_init_script();

// Page policy.
bool is_own_screens_url(const AppState& state, std::string_view url);
bool on_navigation(AppState& state, const std::string& url);
void on_new_window(AppState& state, const std::string& url);
void open_external(AppState& state, const std::string& url);

// The size and place a window is made with, from the saved frame.
struct Placement {
  platform::Size inner;
  std::optional<platform::Point> position;
  bool centred = false;
};
Placement main_placement(const std::optional<Frame>& saved);
Placement meters_placement(const std::optional<Frame>& saved);

}  // namespace tolvey
