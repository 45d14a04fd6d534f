// Linux backend of platform/terminal.h. Terminals are tried in the order a
// desktop would pick them: the freedesktop default terminal launcher, then
// Debian's chosen terminal, then the person's TERMINAL, then common ones.
// Each gets the command as separate arguments in the form it takes them
// apart from a single string (gnome-terminal's and xfce4-terminal's "-e"
// would split a string themselves).
#include "platform/terminal.h"

#include <cstdlib>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace tolvey::platform {

namespace {

// "claude", then the person's shell, interactive, so the window stays open
// whatever claude does.
constexpr const char* kScript = R"(claude; exec "${SHELL:-sh}" -i)";

struct Known {
  std::string_view name;
  std::initializer_list<const char*> before;  // the arguments before the command
};

constexpr Known kCommon[] = {
    {"gnome-terminal", {"--"}},
    {"konsole", {"-e"}},
    {"xfce4-terminal", {"-x"}},
    {"xterm", {"-e"}},
};

LaunchSpec spec_for(std::filesystem::path program, std::initializer_list<const char*> before,
                    const std::filesystem::path& folder) {
  LaunchSpec spec;
  spec.program = std::move(program);
  spec.args.assign(before.begin(), before.end());
  for (const char* a : {"sh", "-c", kScript}) spec.args.push_back(a);
  spec.working_folder = folder;
  return spec;
}

}  // namespace

TerminalLookup TerminalLookup::current() {
  TerminalLookup lookup;
  if (const char* path = std::getenv("PATH")) lookup.path = path;
  if (const char* terminal = std::getenv("TERMINAL")) lookup.terminal = terminal;
  return lookup;
}

Result<LaunchSpec> terminal_launch(const std::filesystem::path& folder, const TerminalLookup& lookup) {
  if (auto p = find_program("xdg-terminal-exec", lookup.path)) return spec_for(*p, {}, folder);
  if (auto p = find_program("x-terminal-emulator", lookup.path)) return spec_for(*p, {"-e"}, folder);
  // TERMINAL names one program (a name or a path), never a command line.
  if (lookup.terminal && !lookup.terminal->empty())
    if (auto p = find_program(*lookup.terminal, lookup.path)) return spec_for(*p, {"-e"}, folder);
  for (const Known& k : kCommon)
    if (auto p = find_program(k.name, lookup.path)) return spec_for(*p, k.before, folder);
  return fail(kNoTerminal);
}

}  // namespace tolvey::platform
