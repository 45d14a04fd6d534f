// The name this build gives its operating system wherever a peer expects one
// (server description `versions`, helper.json `system`, update keys, the card
// program's ready event).
#pragma once

#include <string_view>

namespace tolvey {

inline constexpr std::string_view kSystemName = "linux";

}  // namespace tolvey
