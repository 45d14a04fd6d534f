// The desktop program put together: its built-in configuration, permission
// table and window-layer settings, shared by main and by tests that run the
// whole program in-process.
//
// Thread-safety: made on the main thread before the app runs.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/builtin_config.h"
#include "config/permissions.h"
#include "platform/app.h"
#include "shell/setup.h"

namespace tolvey {

struct Program {
  AppContext context;
  std::unique_ptr<Permissions> permissions;
  AppRegistry registry;
};

// Builds the configuration (on a thread with an 8 MiB stack) and the
// permission table. A failure means the program cannot start (exit 101).
[[nodiscard]] Result<std::unique_ptr<Program>> make_program();

// The window layer's settings for this program and command line (program
// path first).
platform::AppConfig program_config(Program& program, std::vector<std::string> args);

// True when "--hidden" is among the arguments, exactly.
bool started_hidden(const std::vector<std::string>& args);

// Set-up's inputs for this run.
SetupInput program_setup(Program& program, const std::filesystem::path& helper_home, bool hidden);

}  // namespace tolvey
