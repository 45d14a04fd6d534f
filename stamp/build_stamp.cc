#include "stamp/build_stamp.h"

#include <vector>

namespace tolvey {

namespace {

// The pieces of the label's last parenthesised group, when it ends the label.
std::optional<std::vector<std::string_view>> group_of(std::string_view label) {
  if (label.empty() || label.back() != ')') return std::nullopt;
  const std::size_t open = label.rfind('(');
  if (open == std::string_view::npos || open == label.size() - 1) return std::nullopt;
  std::string_view group = label.substr(open + 1, label.size() - open - 2);
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t cut = group.find(", ");
    pieces.push_back(group.substr(0, cut));
    if (cut == std::string_view::npos) break;
    group.remove_prefix(cut + 2);
  }
  return pieces;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string make_label(std::string_view version, std::string_view date, std::string_view commit) {
  std::string label(version);
  if (date.empty() && commit.empty()) return label;
  label += " (";
  label += date;
  if (!date.empty() && !commit.empty()) label += ", ";
  label += commit;
  label += ')';
  return label;
}

std::string stamp_label(std::string_view version) {
  return make_label(version, TOLVEY_BUILD_DATE, TOLVEY_BUILD_COMMIT);
}

std::optional<std::string> date_of(std::string_view label) {
  const auto pieces = group_of(label);
  if (!pieces) return std::nullopt;
  for (std::string_view p : *pieces) {
    if (p.size() != 10 || p[4] != '-' || p[7] != '-') continue;
    bool digits = true;
    for (std::size_t i = 0; i < 10; ++i)
      if (i != 4 && i != 7 && !is_digit(p[i])) digits = false;
    if (digits) return std::string(p);
  }
  return std::nullopt;
}

std::optional<std::string> commit_of(std::string_view label) {
  const auto pieces = group_of(label);
  if (!pieces) return std::nullopt;
  for (std::string_view p : *pieces) {
    if (p.size() < 7 || p.size() > 12) continue;
    bool hex = true;
    for (char c : p) hex = hex && is_lower_hex(c);
    if (hex) return std::string(p.substr(0, 7));
  }
  return std::nullopt;
}

bool same_build(std::string_view a, std::string_view b) {
  const auto ca = commit_of(a), cb = commit_of(b);
  if (ca && cb) return *ca == *cb;
  return a == b;
}

bool is_behind(std::string_view a, std::string_view b) {
  if (same_build(a, b)) return false;
  const auto da = date_of(a);
  if (!da) return true;
  const auto db = date_of(b);
  if (!db) return false;
  return *da <= *db;
}

}  // namespace tolvey
