// Build labels: "0.1.2 (2026-11-16, 62d1620)". Two questions are asked of
// two labels: do they name the same build, and is one behind the other.
//
// Thread-safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvey {

// The label of a build made on `date` from `commit` (either may be empty).
std::string make_label(std::string_view version, std::string_view date, std::string_view commit);

// This build's label for `version`.
std::string stamp_label(std::string_view version);

std::optional<std::string> date_of(std::string_view label);
std::optional<std::string> commit_of(std::string_view label);
bool same_build(std::string_view a, std::string_view b);
bool is_behind(std::string_view a, std::string_view b);

}  // namespace tolvey
