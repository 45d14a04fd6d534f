// Where the program's files live, read once at start.
// Linux: data $XDG_DATA_HOME (else ~/.local/share)/<identifier>, logs its
// "logs" folder, runtime $XDG_RUNTIME_DIR (else a private folder under /tmp),
// autostart entries $XDG_CONFIG_HOME (else ~/.config)/autostart.
// Thread-safety: plain values.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tolvey::platform {

struct AppPaths {
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> data_dir;
  std::optional<std::filesystem::path> log_dir;
  std::optional<std::filesystem::path> runtime_dir;
  std::optional<std::filesystem::path> autostart_dir;
  std::filesystem::path exe;  // the program's own file; empty when unknown
};

// The folders of the program with this identifier ("com.tolvey.desktop").
// Creates nothing.
AppPaths app_paths(std::string_view identifier);

}  // namespace tolvey::platform
