#include "config/command_manifest.h"

#include <algorithm>
#include <array>

namespace tolvey {
namespace {

constexpr std::array<std::string_view, 36> kAppCommands = {
    "add_computer_start", "add_computer_wait", "app_info", "bar_gone",
    "bar_ready", "change_server", "confirm_link", "connect_server",
    "helper_note_seen", "log_page_error", "meters_pin", "open_in_main",
    "open_meters_window", "quit_app", "report_build", "screen_state",
    "set_count", "take_problems", "takeover_accept", "takeover_keep",
    "trust_folder", "try_again", "update_later", "update_restart",
    "update_retry", "update_state", "voice_cancel", "voice_download",
    "voice_download_cancel", "voice_microphones", "voice_open_settings",
    "voice_set", "voice_start", "voice_status", "voice_stop",
    "which_computer",
};

// The window area's read-only queries and the maximise toggle of the drag
// region: its default set.
constexpr std::array<std::string_view, 28> kWindowDefault = {
    "activity_name", "available_monitors", "current_monitor",
    "cursor_position", "get_all_windows", "inner_position", "inner_size",
    "internal_toggle_maximize", "is_always_on_top", "is_closable",
    "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
    "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
    "is_resizable", "is_visible", "monitor_from_point", "outer_position",
    "outer_size", "primary_monitor", "scale_factor", "scene_identifier",
    "theme", "title",
};

// Window commands that change the window and are granted one by one.
constexpr std::array<std::string_view, 16> kWindowActions = {
    "center", "close", "destroy", "hide", "maximize", "minimize",
    "set_always_on_top", "set_focus", "set_position", "set_size",
    "set_title", "show", "start_dragging", "toggle_maximize", "unmaximize",
    "unminimize",
};

constexpr std::array<std::string_view, 4> kEventCommands = {
    "emit", "emit_to", "listen", "unlisten"};

std::string dashed(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

void sort_by_identifier(std::vector<Permission>& ps) {
  std::sort(ps.begin(), ps.end(), [](const Permission& a, const Permission& b) {
    return a.identifier < b.identifier;
  });
}

// A framework area: allow/deny per command, commands named "plugin:AREA|cmd".
PermissionManifest plugin_manifest(std::string key, std::string_view area,
                                   std::span<const std::string_view> commands,
                                   std::vector<std::string> default_set) {
  PermissionManifest m{std::move(key), {}, std::move(default_set)};
  for (std::string_view c : commands) {
    std::string full = "plugin:" + std::string(area) + "|" + std::string(c);
    m.permissions.push_back({allow_identifier(c), {full}, {}});
    m.permissions.push_back({deny_identifier(c), {}, {full}});
  }
  sort_by_identifier(m.permissions);
  return m;
}

}  // namespace

std::span<const std::string_view> app_command_names() { return kAppCommands; }

std::string allow_identifier(std::string_view command) {
  return "allow-" + dashed(command);
}

std::string deny_identifier(std::string_view command) {
  return "deny-" + dashed(command);
}

PermissionManifest app_manifest() {
  PermissionManifest m{std::string(kAppManifestKey), {}, std::nullopt};
  for (std::string_view c : kAppCommands) {
    m.permissions.push_back({allow_identifier(c), {std::string(c)}, {}});
    m.permissions.push_back({deny_identifier(c), {}, {std::string(c)}});
  }
  sort_by_identifier(m.permissions);
  return m;
}

std::vector<PermissionManifest> framework_manifests() {
  std::vector<std::string> event_default;
  for (std::string_view c : kEventCommands) event_default.push_back(allow_identifier(c));

  std::vector<std::string_view> window_commands(kWindowDefault.begin(), kWindowDefault.end());
  window_commands.insert(window_commands.end(), kWindowActions.begin(), kWindowActions.end());
  std::vector<std::string> window_default;
  for (std::string_view c : kWindowDefault) window_default.push_back(allow_identifier(c));

  std::vector<PermissionManifest> out;
  out.push_back(plugin_manifest("core:event", "event", kEventCommands, std::move(event_default)));
  out.push_back(plugin_manifest("core:window", "window", window_commands, std::move(window_default)));
  return out;
}

std::vector<PermissionManifest> builtin_manifests() {
  std::vector<PermissionManifest> out;
  out.push_back(app_manifest());
  for (auto& m : framework_manifests()) out.push_back(std::move(m));
  return out;
}

}  // namespace tolvey
