// Comparing build labels: "0.1.2 (2025-07-01, abc1234)".
//
// Thread-safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvey {

// The short commit in the label's last parentheses (7 characters), if any.
std::optional<std::string> commit_of(std::string_view label);
// The year-month-day date in the label's last parentheses, if any.
std::optional<std::string> date_of(std::string_view label);
// Same commit when both carry one, else the same text.
bool same_build(std::string_view a, std::string_view b);
// Whether a is older than b (two different builds of one day are each
// behind the other).
bool is_behind(std::string_view a, std::string_view b);

}  // namespace tolvey
