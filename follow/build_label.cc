#include "follow/build_label.h"

#include <vector>

namespace tolvey {

namespace {

// The pieces of the text between the last "(" and the final ")".
std::optional<std::vector<std::string_view>> pieces(std::string_view label) {
  if (label.empty() || label.back() != ')') return std::nullopt;
  auto open = label.rfind('(');
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view inner = label.substr(open + 1, label.size() - open - 2);
  std::vector<std::string_view> out;
  for (;;) {
    auto at = inner.find(", ");
    out.push_back(inner.substr(0, at));
    if (at == std::string_view::npos) return out;
    inner.remove_prefix(at + 2);
  }
}

bool is_commit(std::string_view s) {
  if (s.size() < 7 || s.size() > 12) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool is_date(std::string_view s) {
  if (s.size() != 10) return false;
  for (std::size_t i = 0; i < 10; ++i) {
    if (i == 4 || i == 7) {
      if (s[i] != '-') return false;
    } else if (s[i] < '0' || s[i] > '9') {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> commit_of(std::string_view label) {
  auto ps = pieces(label);
  if (!ps) return std::nullopt;
  for (auto p : *ps)
    if (is_commit(p)) return std::string(p.substr(0, 7));
  return std::nullopt;
}

std::optional<std::string> date_of(std::string_view label) {
  auto ps = pieces(label);
  if (!ps) return std::nullopt;
  for (auto p : *ps)
    if (is_date(p)) return std::string(p);
  return std::nullopt;
}

bool same_build(std::string_view a, std::string_view b) {
  auto ca = commit_of(a), cb = commit_of(b);
  if (ca && cb) return *ca == *cb;
  return a == b;
}

bool is_behind(std::string_view a, std::string_view b) {
  if (same_build(a, b)) return false;
  auto da = date_of(a);
  if (!da) return true;
  auto db = date_of(b);
  if (!db) return false;
  return *da <= *db;
}

}  // namespace tolvey
