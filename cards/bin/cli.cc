/*
 * Turns the card program's arguments into a mode and, for a single card, the card's options, and
 * defines the usage and help texts. parse_command_line decides the mode from the first argument
 * alone: help, version or serve. Anything else is read as one-card options, where each option that
 * takes a value consumes the next argument and a repeated option overwrites the earlier value.
 * Every refusal quotes the offending value with quote_debug, and --timeout values go through
 * parse_timeout_seconds.
 */
#include "cards/bin/cli.h"

#include <charconv>
#include <cmath>
#include <system_error>

#include <unicode/uchar.h>

#include "cards/protocol/json.h"
#include "common/utf8.h"

namespace cardwick {

const std::string_view kUsageText =
    "usage: cardwick serve\n"
    "       cardwick --title TEXT [--body TEXT] [--kind info|success|warn|error]\n"
    "                  [--sticky] [--timeout SECONDS] [--silent]\n"
    "                  [--action ID:LABEL]... [--thumbnail PATH]\n"
    "                  [--corner top-right|bottom-right|top-left|bottom-left]\n"
    "                  [--app-name NAME] [--with-parent]\n"
    "       cardwick --version | --help";

const std::string_view kHelpText =
    "Native notification cards for Linux.\n"
    "\n"
    "  serve              Long-lived: JSON commands on stdin, one per line; JSON\n"
    "                     events on stdout, one per line. Exits when stdin\n"
    "                     closes or on {\"cmd\":\"quit\"}. See PROTOCOL.md.\n"
    "\n"
    "One card (exits once it is gone and prints how it went as one JSON line:\n"
    "an action, click or dismiss event):\n"
    "\n"
    "  --title TEXT       The card's title (or --body alone).\n"
    "  --body TEXT        Up to two lines; longer text is ellipsized.\n"
    "  --kind KIND        info (default), success, warn or error.\n"
    "  --sticky           Stays until clicked or dismissed.\n"
    "  --timeout SECONDS  How long it stays (default: 3 s, 6 s for warn and\n"
    "                     error, 10 s with buttons). Ignored with --sticky.\n"
    "  --silent           No sound.\n"
    "  --action ID:LABEL  A button (at most two; the first is primary).\n"
    "  --thumbnail PATH   A PNG or JPEG shown under the body.\n"
    "  --corner CORNER    top-right (default), bottom-right, top-left,\n"
    "                     bottom-left.\n"
    "  --app-name NAME    The windows' title.\n"
    "  --with-parent      Also ends, the card closed, when stdin closes: spawn\n"
    "                     it with stdin piped, and it goes when your program\n"
    "                     does (even if killed). Without it the card outlives\n"
    "                     the program that started it.\n"
    "\n"
    "  --version          Prints the version.\n"
    "  --help             Prints this.\n"
    "\n"
    "Exit status: 0 when the card went (or serve ended), 1 when it could not be\n"
    "shown, 2 for bad arguments.";

namespace {

bool prints(char32_t c) {
  if (c == ' ') return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR: case U_FORMAT_CHAR: case U_SURROGATE: case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED: case U_SPACE_SEPARATOR: case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    default:
      return true;
  }
}

// Matching is case-sensitive, so "Info" is refused. "warning" is accepted as another name for warn
// even though the help lists only warn.
std::optional<Kind> kind_named(std::string_view s) {
  if (s == "info") return Kind::info;
  if (s == "success") return Kind::success;
  if (s == "warn" || s == "warning") return Kind::warn;
  if (s == "error") return Kind::error;
  return std::nullopt;
}

}  // namespace

// next_scalar advances pos past one character. The named escapes are checked first. A character
// that prints is copied as its original bytes, so multibyte UTF-8 such as é stays readable.
// Anything else becomes lowercase hex with no leading zeros.
std::string quote_debug(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = tolvey::next_scalar(text, pos);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (prints(c)) {
      out.append(text.substr(start, pos - start));
      continue;
    }
    std::string hex;
    // Digits are inserted at the front, so they end up most significant first: 0x1b becomes "1b".
    // The hex.empty() test guarantees at least one digit.
    for (char32_t v = c; v > 0 || hex.empty(); v >>= 4) hex.insert(hex.begin(), kHex[v & 0xF]);
    out += "\\u{" + hex + "}";
  }
  return out + "\"";
}

// from_chars rejects a leading '+', so a single '+' is stripped here and a second sign after it is
// refused. It does accept '-' itself, so "-0" reads as negative zero.
std::optional<std::uint64_t> parse_timeout_seconds(std::string_view text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
    if (digits.starts_with('-') || digits.starts_with('+')) return std::nullopt;
  }
  if (digits.empty()) return std::nullopt;
  double seconds = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, seconds, std::chars_format::general);
  // The whole text must be consumed, so "5s", "5 ", " 5" and "0x10" are all refused. from_chars
  // does not skip blanks, and for "0x10" it stops after the "0".
  if (ptr != end) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large reads as infinity (refused); too small as zero.
    if (decimal_overflows(digits)) return std::nullopt;
    seconds = 0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  // inf and nan parse as numbers but are refused here. Negative zero passes because -0.0 < 0 is
  // false, giving 0. "-0.0001" is refused.
  if (!std::isfinite(seconds) || seconds < 0) return std::nullopt;
  // std::round rounds halves away from zero, so "0.5" gives 500 and "0.0004" gives 0.4, which
  // rounds to 0.
  const double ms = std::round(seconds * 1000.0);
  // A double at or above 2^64 cannot be converted to uint64_t, so such values are capped instead.
  // For example, "1e30" gives UINT64_MAX.
  if (ms >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(ms);
}

// refuse returns a copy of out with the mode and text set. The caller adds the "cardwick: "
// prefix.
CliParse parse_command_line(const std::vector<std::string>& args) {
  CliParse out;
  const auto refuse = [&out](std::string text) {
    out.mode = CliMode::refused;
    out.refusal = std::move(text);
    return out;
  };
  if (args.empty()) return refuse("nothing to do");
  const std::string& first = args[0];
  // Help and version ignore whatever follows them, but serve must stand alone.
  if (first == "-h" || first == "help" || first == "--help") {
    out.mode = CliMode::help;
    return out;
  }
  if (first == "-V" || first == "--version") {
    out.mode = CliMode::version;
    return out;
  }
  if (first == "serve") {
    if (args.size() > 1) return refuse("serve takes no arguments");
    out.mode = CliMode::serve;
    return out;
  }

  OneShotArgs& a = out.args;
  // The loop starts at index 0, so the first argument is itself read as an option. Flags may
  // repeat harmlessly. A value is taken as given even when it looks like an option, so "--body
  // --title" sets the body to "--title".
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& opt = args[i];
    if (opt == "--sticky") { a.post.sticky = true; continue; }
    if (opt == "--silent") { a.post.sound = false; continue; }
    if (opt == "--with-parent") { a.with_parent = true; continue; }
    const bool takes_value = opt == "--title" || opt == "--body" || opt == "--kind" ||
                             opt == "--timeout" || opt == "--action" || opt == "--thumbnail" ||
                             opt == "--corner" || opt == "--app-name";
    // Mode words such as "serve" or "--help" are unknown here when they are not the first
    // argument.
    if (!takes_value) return refuse("unknown argument " + quote_debug(opt));
    if (i + 1 >= args.size()) return refuse(opt + " needs a value");
    const std::string& value = args[++i];
    if (opt == "--title") {
      a.post.title = value;
    } else if (opt == "--body") {
      a.post.body = value;
    } else if (opt == "--kind") {
      a.post.kind = kind_named(value);
      if (!a.post.kind) return refuse("--kind: unknown kind " + quote_debug(value));
    } else if (opt == "--timeout") {
      a.post.timeout_ms = parse_timeout_seconds(value);
      if (!a.post.timeout_ms) return refuse("--timeout: not a number of seconds: " + quote_debug(value));
    } else if (opt == "--action") {
      // The limit is checked before the third value is examined, so even an empty third action is
      // refused.
      if (a.post.actions.size() == 2) return refuse("--action: at most two");
      // The split is at the first colon: "a:b:c" gives id "a" and label "b:c". With no colon, the
      // whole value serves as both id and label.
      const auto colon = value.find(':');
      if (colon == std::string::npos) a.post.actions.push_back({value, value});
      else a.post.actions.push_back({value.substr(0, colon), value.substr(colon + 1)});
    } else if (opt == "--thumbnail") {
      a.post.thumbnail = value;
    } else if (opt == "--corner") {
      if (!is_corner_name(value)) {
        return refuse("--corner: one of top-right, bottom-right, top-left, bottom-left, not " +
                      quote_debug(value));
      }
      // The corner and app name are kept exactly as given, so a trailing space makes the corner
      // name fail the check above.
      a.corner = value;
    } else {
      a.app_name = value;
    }
  }
  // Text counts as present only if something other than white space remains after trimming. Either
  // field is enough, and the stored values stay untrimmed.
  if (tolvey::trim_white_space(a.post.title).empty() && tolvey::trim_white_space(a.post.body).empty())
    return refuse("--title or --body is needed");
  out.mode = CliMode::one_shot;
  return out;
}

}  // namespace cardwick
