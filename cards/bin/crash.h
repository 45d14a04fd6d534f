// Ends the whole process with status 101 after a report on stderr when any
// thread fails beyond repair: an uncaught exception (std::terminate), a fatal
// signal, or an explicit panic.
//
// Thread-safety: install once at the start of main; panic from any thread.
#pragma once

#include <string_view>

namespace cardwick {

inline constexpr int kPanicStatus = 101;

void install_crash_handlers();

// Writes the text and a line end to stderr, then _exit(101).
[[noreturn]] void panic(std::string_view text);

}  // namespace cardwick
