// Starting a desktop program that lives on its own: a terminal, a settings
// window. The program gets a fixed argument list (never a command line to
// be split or read by a shell) and a working folder, runs in a session of
// its own with none of our descriptors, and is neither waited for nor left
// behind as a zombie: once it runs it is no longer ours.
//
//   auto launcher = platform::make_system_launcher();
//   auto xterm = platform::find_program("xterm");
//   if (!xterm) return fail("...");
//   Status st = launcher->launch({*xterm, {"-e", "claude"}, folder});
//
// Thread-safety: a Launcher may be called from any thread; find_program from
// any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tolvey::platform {

struct LaunchSpec {
  std::filesystem::path program;  // a path with a slash, or a name found on PATH
  std::vector<std::string> args;  // after the program's own name
  std::filesystem::path working_folder;  // empty: this program's own

  bool operator==(const LaunchSpec&) const = default;
};

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Returns once the program runs, or with the system's own text (as
  // "No such file or directory") when it could not be started or the
  // working folder could not be entered.
  [[nodiscard]] virtual Status launch(const LaunchSpec& spec) = 0;
};

// The launcher of this system.
std::unique_ptr<Launcher> make_system_launcher();

// The first executable regular file named `name` in the folders of
// `search_path` (a PATH value, folders separated by ':'); empty entries and
// relative folders are skipped, so the current folder is never searched. A
// name with a slash is returned as it is when it is executable.
std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  std::string_view search_path);
// The same on this process's PATH.
std::optional<std::filesystem::path> find_program(std::string_view name);

}  // namespace tolvey::platform
