/*
 * Finds this system's update address in the server file, fetches the update file and then the
 * package over two HTTP GETs, and checks the package's minisign signature against the built-in app
 * key before returning it. pick_system_entry and fill_system read only the ServerFile.
 * fetch_app_update calls fill_system first, and only then calls under_way. After that it fills the
 * remaining placeholders, reads the update file, picks a release, downloads its package and runs
 * verify_update_package last. Every failure comes back as a sentence in the Result.
 */
#include "follow/app_fetch.h"

#include "common/system.h"
#include "common/url.h"
#include "config/builtin_config.h"
#include "follow/fetch_archive.h"
#include "follow/http_get.h"
#include "follow/minisign.h"

namespace tolvey {

namespace {

// Both requests send this User-Agent, naming the running app's version.
std::string updater_agent() { return "tolvey-desktop-updater/" + std::string(app_version()); }

}  // namespace

std::optional<std::string> pick_system_entry(const ServerFile& file, std::string_view system) {
  // A per-system entry wins over the shared one. With versions {"windows":"2.0.0"} and version
  // "1.0.0", "linux" gets "1.0.0".
  if (auto it = file.app.versions.find(std::string(system)); it != file.app.versions.end()) return it->second;
  return file.app.version;
}

std::optional<std::string> fill_system(const ServerFile& file, const std::string& server, std::string_view system) {
  if (!file.app.update) return std::nullopt;
  std::string text = *file.app.update;
  const std::string_view key = "{system}";
  // The search resumes past the inserted name, so "/u/{system}/{system}.json" with "linux" becomes
  // "/u/linux/linux.json" in two replacements.
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + system.size()))
    text.replace(at, key.size(), system);
  auto base = parse_url(server);
  if (!base) return std::nullopt;
  auto resolved = parse_url(text, &*base);
  if (!resolved) return std::nullopt;
  return resolved->href();
}

Status verify_update_package(const UpdateRelease& release, const std::string& package) {
  // The verifier's own texts reach the person here, unlike a helper follow's.
  auto key_file = decode_key_text(app_update_key());
  if (!key_file.ok()) return fail("The app's update key is " + key_file.error() + ".");
  auto key = read_minisign_public_key(*key_file);
  // Errors from the key reader, the signature reader and the verifier pass through with their own
  // text.
  if (!key.ok()) return std::move(key).take_error();
  auto signature_file = decode_key_text(release.signature);
  if (!signature_file.ok())
    return fail("The update's signature is " + signature_file.error() +
                ": it must be the base64 of the signature file made when the package was signed.");
  auto signature = read_minisign_signature(*signature_file);
  if (!signature.ok()) return std::move(signature).take_error();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(package.data());
  // The trusted comment is read only after verify_minisign has accepted the signature.
  Status verified = verify_minisign({bytes, package.size()}, *signature, *key, kPrehashedOrLegacy);
  if (!verified.ok()) return verified;
  auto version = parse_semver(release.version);
  if (!version.ok()) return std::move(version).take_error();
  // The release's version, parsed as semver, goes with the trusted comment to
  // check_signed_version, whose result is returned.
  return check_signed_version(signature->trusted_comment, *version);
}

Result<FetchedUpdate> fetch_app_update(const AppFetch& how, const ServerFile& file, const std::string& server,
                                       const std::string& wanted) {
  const auto address = fill_system(file, server, kSystemName);
  // A missing or unresolvable address ends the fetch before under_way is ever called.
  if (!address) return fail("The server names no update file.");
  // The caller marked the fetch under way with its gate; the pages and the
  // tray learn of it now.
  if (how.under_way) how.under_way();

  const std::string kind(installer_kind());
  // fill_system leaves other placeholders such as "{{target}}" untouched; they are filled here
  // from the current version, system, architecture and installer kind.
  const std::string filled = fill_update_placeholders(*address, how.current, kSystemName, kUpdateArch, kind);
  auto url = parse_url(filled);
  if (!url) return fail(filled + " is not a valid address.");
  // The update file's body is capped at 4 MiB. The package request below passes only the time
  // limit.
  auto answer = http_get({url->href(), "application/json", updater_agent(), how.limit, 4u * 1024 * 1024});
  if (!answer.ok()) return std::move(answer).take_error();
  // A 204 means the server offers nothing, and it gets the same sentence as a version mismatch.
  // Any other status outside 2xx gets the generic text.
  if (answer->status == 204) return fail("The server's update file does not offer " + wanted + ".");
  if (answer->status < 200 || answer->status > 299) return fail("Could not fetch a valid release JSON from the remote");
  auto update = read_update_file(answer->body);
  if (!update.ok()) return std::move(update).take_error();
  if (!offers_wanted_version(how.current, update->version, wanted))
    return fail("The server's update file does not offer " + wanted + ".");
  auto release = pick_release(*update, update_platform_keys(kind), kind);
  if (!release.ok()) return std::move(release).take_error();

  auto package = http_get({release->url, "application/octet-stream", updater_agent(), how.limit});
  if (!package.ok()) return std::move(package).take_error();
  if (package->status < 200 || package->status > 299)
    return fail("`Download request failed with status: " + status_with_reason(package->status) + "`");
  // Only a package whose signature and version both hold is returned, with its body moved into the
  // result.
  Status verified = verify_update_package(*release, package->body);
  if (!verified.ok()) return std::move(verified).take_error();
  return FetchedUpdate{std::move(release).value(), std::move(package->body)};
}

}  // namespace tolvey
