// The local screens as the program carries them: a table from path on the
// program's own origin to the file compressed as one bare Brotli stream,
// made at build time from web/, and what a request for a path is answered.
//
//   auto r = serve_screen_asset("/index.html");
//   if (r) respond(200, r->content_type, r->policy, r->body);
//
// Thread-safety: constants and pure functions; call from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tolvey {

struct ScreenAsset {
  std::string_view key;                  // "/index.html", "/index-HASH.js", ...
  std::span<const unsigned char> brotli;  // the whole file, one bare stream
};

// The table, sorted by key. Made by the build.
std::span<const ScreenAsset> screen_assets();

// "'sha256-...'": the hash source of the script module, kept for the policy.
std::string_view screens_script_hash();

// The hash sources of a document's inline scripts: none in ours.
std::vector<std::string> inline_script_hashes(std::string_view key);

// Decompresses one stored value.
[[nodiscard]] Result<std::string> decompress_asset(std::span<const unsigned char> brotli);

struct ServedAsset {
  std::string body;
  std::string content_type;
  std::string policy;  // the Content-Security-Policy header; empty for non-documents
};

// The answer for a request path of the local origin ("/" is the document);
// fails with "Not found." for a path without an entry.
[[nodiscard]] Result<ServedAsset> serve_screen_asset(std::string_view path);

// The policy sent with a document: the built-in policy with a script-src
// made of default-src's sources and the script hashes.
std::string document_policy(std::string_view key);

}  // namespace tolvey
