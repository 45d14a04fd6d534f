// The permission manifests that pages' commands are checked against: the
// program's own ("__app-acl__", one allowing and one denying permission per
// command) and the framework's event and window areas.
//
//   auto manifests = builtin_manifests();   // app first, then the framework's
//
// Thread-safety: plain values; build them on any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvey {

// One permission: the commands it lets through and those it stops.
struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// A set of permissions under one key. Command names are stored as the check
// sees them: bare for the program's own, "plugin:NAME|command" for the
// framework's.
struct PermissionManifest {
  std::string key;
  std::vector<Permission> permissions;             // byte order of identifiers
  std::optional<std::vector<std::string>> default_set;  // identifiers of "default"
};

inline constexpr std::string_view kAppManifestKey = "__app-acl__";

// The program's 36 commands, in byte order.
std::span<const std::string_view> app_command_names();

// "allow-"/"deny-" and the name with every "_" made "-".
std::string allow_identifier(std::string_view command);
std::string deny_identifier(std::string_view command);

// The program's manifest: 72 permissions in byte order, no default set.
PermissionManifest app_manifest();

// The framework's manifests for the areas pages can reach: "core:event" and
// "core:window". Other plugins expose no command to pages.
std::vector<PermissionManifest> framework_manifests();

// All of the above, the program's first.
std::vector<PermissionManifest> builtin_manifests();

}  // namespace tolvey
