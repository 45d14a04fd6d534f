// Parts that log take a LogFn, so they need not know where the log lives.
// A LogFn writes one line (the text without time stamp or line end), never
// fails and may be called from any thread.
#pragma once

#include <functional>
#include <string_view>

namespace tolvey {

using LogFn = std::function<void(std::string_view text)>;

}  // namespace tolvey
