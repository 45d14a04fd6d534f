// The program's built-in configuration for its window layer: identity,
// version, the policy of the pages it serves itself, plugin settings, and the
// app context that start-up builds once, on the context thread, from it.
//
//   auto ctx = build_context(screen_assets(), system_icon_size);
//   if (!ctx) exit(101);
//
// Thread-safety: constants and pure functions; build_context is meant for the
// context thread, and its result moves to the main thread whole.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "config/command_manifest.h"
#include "config/permissions.h"
#include "config/screen_assets.h"

namespace tolvey {

inline constexpr std::string_view kProductName = "Tolvey";
inline constexpr std::string_view kMainProgramName = "tolvey-desktop";
inline constexpr std::string_view kAppVersion = "0.1.2";
inline constexpr std::string_view kIdentifier = "com.tolvey.desktop";
inline constexpr std::string_view kDeepLinkScheme = "tolvey";
inline constexpr std::string_view kPackageDescription =
    "Tolvey's installed app: a thin window onto your own Tolvey server, with the helper inside it.";

// Where the window layer serves its command channel to pages, beside "ipc:".
inline constexpr std::string_view kCommandChannelOrigin = "http://ipc.localhost";

// The policy of every page served from the program's own origin. It has no
// script-src: scripts fall under default-src, and the script hashes are added
// when a document is served (document_policy).
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
    "connect-src 'self' ipc: http://ipc.localhost";

// The minisign public key (base64 of the two-line key file) that app
// updates and helper builds are checked with; a build setting
// (TOLVEY_UPDATE_KEY), so that a publisher builds in their own.
std::string_view app_update_key();
// The program's version: kAppVersion, but for test programs built to stand
// for another version (config/build_settings.cc).
std::string_view app_version();

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;  // empty when absent
  std::string to_string() const;
  bool operator==(const SemVer&) const = default;
};

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]", numbers without leading zeros.
[[nodiscard]] Result<SemVer> parse_semver(std::string_view text);

struct BuiltinConfig {
  std::string product_name;
  std::string main_program_name;
  std::string version;
  std::string identifier;
  std::vector<std::string> windows;  // none: windows are made in code
  std::string content_security_policy;
  std::string screens_folder;
  std::vector<std::string> bundle_icons;
  std::vector<std::string> external_programs;
  nlohmann::ordered_json plugins;  // "deep-link", "updater"
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// RGBA pixels, row by row.
struct WindowIcon {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

struct PermissionData {
  std::vector<PermissionManifest> manifests;  // the program's, then the framework's
  std::vector<Capability> capabilities;       // the own-screens list
};

struct AppContext {
  BuiltinConfig config;
  std::span<const ScreenAsset> assets;
  std::optional<WindowIcon> default_icon;
  PackageInfo package;
  PermissionData permissions;
};

BuiltinConfig builtin_config();

// The program's icon at the system's icon size (0 or less counts as 32):
// the smallest shipped size that is at least that big, else the largest.
std::optional<WindowIcon> load_default_icon(int system_icon_size);

// Builds the app context. Fails only when the version does not read.
[[nodiscard]] Result<AppContext> build_context(std::span<const ScreenAsset> assets,
                                               int system_icon_size);

}  // namespace tolvey
