// The app's update file, as the person's server serves it, and the rules an
// update must meet before it is fetched: which platform entry this build
// takes, the placeholders of the update address, the version rule, and the
// version a signature's trusted comment names.
//
//   auto file = read_update_file(body);                 // errors as the updater words them
//   auto release = pick_release(*file, update_platform_keys(installer_kind()));
//   if (offers_wanted_version(current, file->version, wanted)) fetch(release->url);
//
// Thread-safety: pure functions on plain values.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "config/builtin_config.h"

namespace tolvey {

// The platform's architecture name in update keys.
inline constexpr std::string_view kUpdateArch = "x86_64";

// What this build was packaged as ("tarball"; "unknown" when nothing was
// recorded), a build setting.
std::string_view installer_kind();

struct UpdateEntry {
  std::string url;        // absolute
  std::string signature;  // base64 of a minisign signature file
};

struct UpdateFile {
  SemVer version;                   // leading "v"s removed
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339, checked
  std::map<std::string, UpdateEntry> platforms;  // empty when the file has none
  std::optional<UpdateEntry> any;   // the top-level url and signature, without `platforms`
};

// The update file's own reader. Errors: the JSON reader's texts ("missing
// field `version`", "duplicate field `version`", ...), "invalid value for
// `pub_date`: {}", "the `url` field was not set on the updater response",
// "the `signature` field was not set on the updater response".
[[nodiscard]] Result<UpdateFile> read_update_file(std::string_view body);

// "{system}-{arch}-{kind}" (left out for "unknown"), then "{system}-{arch}".
std::vector<std::string> update_platform_keys(std::string_view kind);

// The release for this build: the first key with an entry, or the top-level
// one; else "None of the fallback platforms `[...]` were found in the
// response `platforms` object".
struct UpdateRelease {
  std::string version;  // the file's version written back as text
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
  std::string kind;  // the installer kind this build asked for
};
[[nodiscard]] Result<UpdateRelease> pick_release(const UpdateFile& file, const std::vector<std::string>& keys,
                                                 std::string_view kind);

// The update address with its placeholders filled, both percent-encoded and
// plain: {{current_version}}, {{target}}, {{arch}}, {{bundle_type}}.
std::string fill_update_placeholders(std::string_view address, std::string_view current_version,
                                     std::string_view target, std::string_view arch, std::string_view kind);

// True when `offered` written as text is `wanted` exactly and is not the
// running version (every part compared, build included).
bool offers_wanted_version(std::string_view current, const SemVer& offered, std::string_view wanted);

// A trusted comment that names a version ("version:" in one of its
// tab-separated parts) must name the file's version; one that names none
// passes.
[[nodiscard]] Status check_signed_version(std::string_view trusted_comment, const SemVer& file_version);

// RFC 3339 date and time ("2026-01-02T03:04:05Z", offsets and fractions
// allowed); the reason it is not one, else nothing.
std::optional<std::string> rfc3339_problem(std::string_view text);

}  // namespace tolvey
