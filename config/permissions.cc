/*
 * Decides whether a page's command call may go through by turning capabilities into per-command
 * allow and deny entries, then matching each call against them. resolve expands a capability's
 * permission names through the manifests into entries, add_capability merges those entries into
 * allow_ and deny_ under mu_, and check looks the command up in both tables. A call passes only
 * when no deny entry and at least one allow entry match both its window label and its page. Window
 * labels and URL paths use the "*" glob below, and remote pages must also have the same scheme and
 * authority.
 */
#include "config/permissions.h"

#include <algorithm>
#include <optional>

namespace tolvey {
namespace {

// "*" matches any run of characters, everything else itself.
bool glob(std::string_view pattern, std::string_view text) {
  // Greedy matching with one backtrack point: star remembers the last "*" and mark the text
  // position it has absorbed up to. Example: "a*b" against "axb" matches "a", sets star 1 and mark
  // 1, fails "b" against "x", lets the star absorb one more character (t = 2), and then "b"
  // matches.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Only the last star is ever retried, because it can absorb anything that an earlier star
      // would have taken.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

struct UrlParts {
  std::string scheme, authority, path;
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Splits "scheme://authority/path?query#fragment"; nullopt when it has no
// scheme or no authority.
std::optional<UrlParts> split_url(std::string_view url) {
  size_t sep = url.find("://");
  // No "://" or an empty scheme fails, so "tolvey.example/" and "" are never URLs.
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  std::string_view scheme = url.substr(0, sep);
  for (char c : scheme) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '-' || c == '.';
    if (!ok) return std::nullopt;
  }
  std::string_view rest = url.substr(sep + 3);
  // A backslash also ends the authority: "host\@evil.example/" gives authority "host" and a path
  // that begins with a backslash, which a pattern path starting with "/" cannot match.
  size_t end = rest.find_first_of("/?#\\");
  std::string_view authority = rest.substr(0, end);
  if (authority.empty()) return std::nullopt;
  std::string_view path = end == std::string_view::npos ? "" : rest.substr(end);
  path = path.substr(0, path.find_first_of("?#"));
  // Only scheme and authority are lowered; paths stay case-sensitive. The authority keeps any
  // port, so ":8080" makes it differ.
  return UrlParts{lower(scheme), lower(authority), path.empty() ? "/" : std::string(path)};
}

bool window_matches(const AclEntry& e, std::string_view label) {
  return std::any_of(e.windows.begin(), e.windows.end(),
                     [&](const std::string& w) { return glob(w, label); });
}

// Local calls match only local entries and remote calls only remote ones, so a local grant never
// opens a command to a remote page.
bool entry_matches(const AclEntry& e, const CallOrigin& o) {
  if (!window_matches(e, o.window)) return false;
  if (o.is_local) return e.local;
  return !e.local && url_pattern_matches(e.remote_url, o.page_address);
}

bool any_matches(const std::map<std::string, std::vector<AclEntry>, std::less<>>& table,
                 std::string_view command, const CallOrigin& o) {
  // Exact, case-sensitive lookup; a command with no entry, "" included, never matches.
  auto it = table.find(command);
  if (it == table.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const AclEntry& e) { return entry_matches(e, o); });
}

}  // namespace

bool url_pattern_matches(std::string_view pattern, std::string_view address) {
  auto p = split_url(pattern);
  auto a = split_url(address);
  if (!p || !a) return false;
  // Any "@" in the address's authority refuses it, whatever the pattern is.
  if (a->authority.find('@') != std::string::npos) return false;
  return p->scheme == a->scheme && p->authority == a->authority && glob(p->path, a->path);
}

Permissions::Permissions(std::vector<PermissionManifest> manifests)
    : manifests_(std::move(manifests)) {}

// The first capability that fails returns its error, and the half-built object is discarded.
Result<std::unique_ptr<Permissions>> Permissions::create(
    std::vector<PermissionManifest> manifests, const std::vector<Capability>& capabilities) {
  // Uses new because make_unique cannot reach the private constructor.
  std::unique_ptr<Permissions> p(new Permissions(std::move(manifests)));
  for (const Capability& c : capabilities) {
    Status s = p->add_capability(c);
    if (!s) return std::move(s).take_error();
  }
  return p;
}

Result<Permissions::Resolved> Permissions::resolve(const Capability& cap) const {
  if (cap.windows.empty()) return fail("Capability " + cap.identifier + " names no window.");
  std::vector<AclEntry> contexts;
  // One context entry for local pages plus one per remote pattern; every command of every named
  // permission receives all of them.
  if (cap.local) contexts.push_back({cap.windows, true, ""});
  for (const std::string& url : cap.remote_urls) {
    if (!split_url(url)) return fail(url + " is not a URL pattern.");
    contexts.push_back({cap.windows, false, url});
  }
  if (contexts.empty()) return fail("Capability " + cap.identifier + " names no page.");

  Resolved out;
  auto add = [&](const Permission& perm) {
    for (const std::string& c : perm.allow)
      for (const AclEntry& e : contexts) out.allow[c].push_back(e);
    for (const std::string& c : perm.deny)
      for (const AclEntry& e : contexts) out.deny[c].push_back(e);
  };
  for (const std::string& name : cap.permissions) {
    // "allow-x" is the program's own; "area:id" or "area:sub:id" a framework's.
    size_t colon = name.rfind(':');
    std::string key = colon == std::string::npos ? std::string(kAppManifestKey) : name.substr(0, colon);
    std::string id = colon == std::string::npos ? name : name.substr(colon + 1);
    auto m = std::find_if(manifests_.begin(), manifests_.end(),
                          [&](const PermissionManifest& pm) { return pm.key == key; });
    if (m == manifests_.end()) return fail("Permission " + name + " not found.");
    std::vector<std::string> ids = {id};
    // "default" expands to the manifest's default set; in a manifest without one, such as the
    // program's, it counts as unknown.
    if (id == "default") {
      if (!m->default_set) return fail("Permission " + name + " not found.");
      ids = *m->default_set;
    }
    for (const std::string& one : ids) {
      auto perm = std::find_if(m->permissions.begin(), m->permissions.end(),
                               [&](const Permission& pp) { return pp.identifier == one; });
      if (perm == m->permissions.end()) return fail("Permission " + name + " not found.");
      add(*perm);
    }
  }
  return out;
}

Status Permissions::add_capability(const Capability& cap) {
  if (cap.identifier.empty()) return fail("A capability needs a name.");
  // Every failure returns before the lock and the tables are touched, so a failed add changes
  // nothing.
  auto resolved = resolve(cap);  // reads only the immutable manifests
  if (!resolved) return std::move(resolved).take_error();
  std::lock_guard lock(mu_);
  // The duplicate test runs under the lock, so of two threads adding one identifier only one
  // appends its entries.
  if (std::find(capability_ids_.begin(), capability_ids_.end(), cap.identifier) != capability_ids_.end())
    return fail("Capability " + cap.identifier + " is already in place.");
  capability_ids_.push_back(cap.identifier);
  for (auto& [cmd, entries] : resolved->allow)
    for (auto& e : entries) allow_[cmd].push_back(std::move(e));
  for (auto& [cmd, entries] : resolved->deny)
    for (auto& e : entries) deny_[cmd].push_back(std::move(e));
  return {};
}

Status Permissions::check(const CallOrigin& origin, std::string_view command) const {
  std::lock_guard lock(mu_);
  // A matching deny entry overrides any allow entry for the same command.
  if (!any_matches(deny_, command, origin) && any_matches(allow_, command, origin)) return {};
  return fail("Command " + std::string(command) + " not allowed by ACL");
}

std::map<std::string, std::vector<AclEntry>> Permissions::allowed() const {
  std::lock_guard lock(mu_);
  // Copies under the lock into a map with the default comparator.
  return {allow_.begin(), allow_.end()};
}

}  // namespace tolvey
