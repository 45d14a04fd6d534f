// The card program's command line: help, version, serve, or one card
// described by options.
//
//   auto parsed = parse_command_line({"--title", "Built", "--kind", "success"});
//   // parsed.mode == CliMode::one_shot, parsed.args.post.kind == Kind::success
//
// Thread-safety: pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cards/protocol/command.h"

namespace cardwick {

// The usage and help texts; no line end after the last line.
extern const std::string_view kUsageText;
extern const std::string_view kHelpText;

struct OneShotArgs {
  PostCmd post;
  std::optional<std::string> corner;
  std::optional<std::string> app_name;
  bool with_parent = false;
};

enum class CliMode { help, version, serve, one_shot, refused };

struct CliParse {
  CliMode mode = CliMode::refused;
  OneShotArgs args;     // one_shot
  std::string refusal;  // refused: the text after "cardwick: "
};

CliParse parse_command_line(const std::vector<std::string>& args);

// --timeout SECONDS to milliseconds: a plain decimal number, not below zero,
// rounded half away from zero, capped at 2^64 - 1.
std::optional<std::uint64_t> parse_timeout_seconds(std::string_view text);

// A value in quotation marks with \" \\ \t \r \n \0 and \u{hex} for other
// characters that do not print.
std::string quote_debug(std::string_view text);

}  // namespace cardwick
