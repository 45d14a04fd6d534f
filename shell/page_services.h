// What the server page's helper commands use beyond the helper itself: the
// launcher that starts a terminal, where terminals are looked for, and the
// helper requests' time limits. Tests put a recording launcher and short
// limits here.
//
// Thread-safety: set before the first command runs, then only read.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "platform/launcher.h"
#include "platform/terminal.h"
#include "server/add_computer.h"
#include "server/repo_folder.h"

namespace tolvey {

struct PageServices {
  std::shared_ptr<platform::Launcher> launcher = platform::make_system_launcher();
  // None: this process's own PATH and TERMINAL at the time of the call.
  std::optional<platform::TerminalLookup> terminal_lookup;
  std::chrono::milliseconds folder_limit = kFolderLimit;
  AddComputerLimits add_computer_limits;
};

}  // namespace tolvey
