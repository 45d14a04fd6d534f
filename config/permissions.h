// The permission check that every command call from a page passes before it
// reaches a handler. Capabilities name permissions of the manifests; the check
// lets a call through when an entry for its command matches the calling
// window and page, and no denying entry does.
//
//   auto perms = Permissions::create(builtin_manifests(), {own_screens_capability()});
//   Status s = check_command(**perms, {"main", "tolvey://localhost/", true}, "app_info");
//   // refused: s.error() == "Command app_info not allowed by ACL"
//
// Thread-safety: a Permissions may be checked and added to from any thread;
// it keeps its table under its own lock.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "config/command_manifest.h"

namespace tolvey {

// A grant of permissions to some windows and pages.
struct Capability {
  std::string identifier;
  std::string description;
  bool local = true;                     // pages of the program's own origin
  std::vector<std::string> windows;      // window label patterns, "*" any run
  std::vector<std::string> remote_urls;  // URL patterns such as "https://host/*"
  std::vector<std::string> permissions;  // "allow-x", "core:window:allow-close", "core:window:default"
};

// Who is calling: the window's label, the address its top frame shows, and
// whether that page is served from the program's own local origin (the
// platform decides this from the scheme, never from the text alone).
struct CallOrigin {
  std::string_view window;
  std::string_view page_address;
  bool is_local = false;
};

// One resolved grant (or refusal) of a command.
struct AclEntry {
  std::vector<std::string> windows;
  bool local = false;
  std::string remote_url;  // empty for a local entry
};

class Permissions {
 public:
  // Resolves the given capabilities against the manifests; an error names the
  // first thing that does not resolve.
  [[nodiscard]] static Result<std::unique_ptr<Permissions>> create(
      std::vector<PermissionManifest> manifests, const std::vector<Capability>& capabilities);

  // Adds a capability at run time. Nothing changes when it fails: a repeated
  // identifier, an unknown permission, a bad URL pattern, no window.
  [[nodiscard]] Status add_capability(const Capability& capability);

  // Ok, or "Command {} not allowed by ACL".
  [[nodiscard]] Status check(const CallOrigin& origin, std::string_view command) const;

  // The allowing entries by command, for inspection.
  std::map<std::string, std::vector<AclEntry>> allowed() const;

 private:
  explicit Permissions(std::vector<PermissionManifest> manifests);
  struct Resolved {
    std::map<std::string, std::vector<AclEntry>> allow, deny;
  };
  Result<Resolved> resolve(const Capability& capability) const;

  const std::vector<PermissionManifest> manifests_;
  mutable std::mutex mu_;
  std::vector<std::string> capability_ids_;
  std::map<std::string, std::vector<AclEntry>, std::less<>> allow_, deny_;
};

// The check that the command channel runs before dispatching any call.
[[nodiscard]] inline Status check_command(const Permissions& perms, const CallOrigin& origin,
                                          std::string_view command) {
  return perms.check(origin, command);
}

// True when the address matches the URL pattern: same scheme and host (and
// port), and a path matching the pattern's path, where "*" stands for any
// run of characters. Query and fragment are not looked at; an address with a
// user name or password never matches.
bool url_pattern_matches(std::string_view pattern, std::string_view address);

}  // namespace tolvey
