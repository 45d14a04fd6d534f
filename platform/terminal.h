// The desktop's terminal, started in a folder to run the agent's program
// "claude" and stay open afterwards with an interactive shell.
//
//   auto spec = terminal_launch(folder, TerminalLookup::current());
//   if (!spec) return spec.take_error();
//   Status st = launcher.launch(*spec);
//
// The folder is only the program's working folder: it never appears in an
// argument, so no name of a folder can change what runs.
//
// Thread-safety: any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"
#include "platform/launcher.h"

namespace tolvey::platform {

inline constexpr const char* kNoTerminal = "No terminal program was found on this computer.";

// Where terminals are looked for.
struct TerminalLookup {
  std::string path;                     // a PATH value
  std::optional<std::string> terminal;  // the value of TERMINAL, when set

  // This process's own PATH and TERMINAL.
  static TerminalLookup current();
};

// The launch of the first terminal found, in the folder; kNoTerminal when
// there is none.
Result<LaunchSpec> terminal_launch(const std::filesystem::path& folder, const TerminalLookup& lookup);

}  // namespace tolvey::platform
