// The program's one log file. Every line is a UTC time stamp, a blank, the
// caller's text and a line feed; the file is moved aside to "<name>.log.1"
// once it grows past 1 MiB. Control characters in the text (line breaks
// too) are written as escapes ("\n", "\u001b"), so a line is always one line.
//
// Thread-safety: `log_line` may be called from any thread; it never fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/clock.h"

namespace tolvey {

inline constexpr std::uintmax_t kLogLimit = 1024 * 1024;

// "YYYY-MM-DDTHH:MM:SSZ" for whole seconds since 1970-01-01 UTC.
std::string utc_stamp(std::uint64_t seconds);

// Whole seconds since 1970 of a wall time; a time before 1970 counts as 0.
std::uint64_t unix_seconds(WallTime t);

// Appends one line. Failures lose the line and nothing else.
void log_line(const std::filesystem::path& log_path, std::string_view text);
void log_line(const std::filesystem::path& log_path, std::string_view text, const Clock& clock);

}  // namespace tolvey
