// The small files the program shares with the helper in the helper home
// folder: it writes app-installed.json and app.json, and reads the helper's
// machine.json and config.json.
//
// Thread-safety: any thread; writers replace files whole, since the helper
// may read them at any moment.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "server/helper_state.h"  // Computer

namespace tolvey {

// What the files say of this program: its version and its program file
// (nothing when the program's own path is unknown).
struct AppIdentity {
  std::string version;
  std::optional<std::filesystem::path> program;
};

void write_app_installed_json(const std::filesystem::path& helper_home, const AppIdentity& app);
void write_app_json(const std::filesystem::path& helper_home, const AppIdentity& app);
void remove_app_json(const std::filesystem::path& helper_home);

std::optional<Computer> read_machine_json(const std::filesystem::path& helper_home);

// The server that the helper's config.json names, as a server address; nothing
// when the file, its "webUrl" or the address is missing or unusable.
std::optional<std::string> read_config_json(const std::filesystem::path& helper_home);

}  // namespace tolvey
