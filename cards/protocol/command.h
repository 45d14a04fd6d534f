// The commands of the serve protocol: one JSON command per input line, read
// strictly into these records, and the checks that turn configure and
// set_options into a new style and new options.
//
//   auto cmd = command_from_json(R"({"cmd":"post","title":"Built"})");
//   if (!cmd) report("bad command: " + cmd.error());
//
// Thread-safety: plain values and pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cards/style/style.h"
#include "common/result.h"

namespace cardwick {

enum class Kind : std::uint8_t { info = 0, success = 1, warn = 2, error = 3 };

struct AccentsCmd {
  std::optional<std::string> info, success, warn, error;
  bool operator==(const AccentsCmd&) const = default;
};

struct PaletteCmd {
  std::optional<std::string> background, foreground, muted, border;
  std::optional<AccentsCmd> accent;
  bool operator==(const PaletteCmd&) const = default;
};

struct ConfigureCmd {
  std::optional<std::string> app_name;
  std::optional<Scheme> scheme;
  std::optional<double> corner_radius;
  std::optional<double> glass;
  std::optional<bool> stripe;
  std::optional<bool> capture_exclude;
  std::optional<std::uint64_t> shown;
  std::optional<std::uint64_t> max_cards;
  std::optional<PaletteCmd> light;
  std::optional<PaletteCmd> dark;
  bool operator==(const ConfigureCmd&) const = default;
};

struct OptionsCmd {
  std::optional<bool> enabled;
  std::optional<std::string> corner;
  std::optional<bool> sound;
  std::optional<double> volume;
  std::optional<bool> confetti;
  bool operator==(const OptionsCmd&) const = default;
};

struct ActionCmd {
  std::string id;
  std::string label;
  bool operator==(const ActionCmd&) const = default;
};

struct PostCmd {
  std::optional<std::string> id;
  std::string title;
  std::string body;
  std::optional<Kind> kind;
  bool sticky = false;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::string> thumbnail;
  std::optional<bool> sound;
  std::optional<bool> confetti;
  std::optional<bool> clickable;
  std::vector<ActionCmd> actions;
  bool operator==(const PostCmd&) const = default;
};

struct CloseCmd {
  std::string id;
  bool operator==(const CloseCmd&) const = default;
};
struct ListCmd {
  bool operator==(const ListCmd&) const = default;
};
struct QuitCmd {
  bool operator==(const QuitCmd&) const = default;
};

// In the declared order of the tags: configure, set_options, post, close,
// list, quit.
using Command = std::variant<ConfigureCmd, OptionsCmd, PostCmd, CloseCmd, ListCmd, QuitCmd>;

// Reads one input line (without its line end and byte order mark). The error
// is the reader's description of the first fault in reading order.
[[nodiscard]] tolvey::Result<Command> command_from_json(std::string_view line);

// "#rrggbb" or "rrggbb" to an opaque colour.
std::optional<Colour> parse_hex_colour(std::string_view text);

[[nodiscard]] tolvey::Result<Palette> parse_palette(std::string_view name, const PaletteCmd& cmd,
                                                    Palette palette);
[[nodiscard]] tolvey::Result<Options> parse_options(const OptionsCmd& cmd, Options options);
[[nodiscard]] tolvey::Result<Style> apply_configure(const ConfigureCmd& cmd, Style style);

}  // namespace cardwick
