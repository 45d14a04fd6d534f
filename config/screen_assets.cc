/*
 * Serves the program's built-in screens from a build-time table of Brotli-compressed files.
 * serve_screen_asset finds the entry for a request path, decompresses it on every request, and
 * attaches a content type chosen by suffix. For HTML documents it also adds a
 * Content-Security-Policy from document_policy.
 */
#include "config/screen_assets.h"

#include <brotli/decode.h>

#include <algorithm>

#include "config/builtin_config.h"

namespace tolvey {
namespace {

// Chooses by suffix alone; anything unlisted is served as octet-stream.
std::string_view content_type_of(std::string_view key) {
  auto ends = [&](std::string_view ext) {
    return key.size() >= ext.size() && key.substr(key.size() - ext.size()) == ext;
  };
  if (ends(".html")) return "text/html; charset=utf-8";
  if (ends(".css")) return "text/css; charset=utf-8";
  if (ends(".js")) return "text/javascript; charset=utf-8";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".woff")) return "font/woff";
  return "application/octet-stream";
}

}  // namespace

std::vector<std::string> inline_script_hashes(std::string_view) { return {}; }

Result<std::string> decompress_asset(std::span<const unsigned char> brotli) {
  BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!s) return fail("The screens could not be unpacked.");
  std::string out;
  size_t in_left = brotli.size();
  const uint8_t* in = brotli.data();
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // No output buffer is given (out_left 0), so the decoder keeps its output internally and
  // TakeOutput drains it each round. The loop ends on success, on error or on needing more input.
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t out_left = 0;
    r = BrotliDecoderDecompressStream(s, &in_left, &in, &out_left, nullptr, nullptr);
    size_t n = 0;
    const uint8_t* chunk = BrotliDecoderTakeOutput(s, &n);
    out.append(reinterpret_cast<const char*>(chunk), n);
  }
  BrotliDecoderDestroyInstance(s);
  // Trailing bytes after the stream count as damage too.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || in_left != 0)
    return fail("The screens could not be unpacked.");
  return out;
}

std::string document_policy(std::string_view key) {
  std::string script_src = "script-src 'self' " + std::string(screens_script_hash());
  for (const std::string& h : inline_script_hashes(key)) script_src += " " + h;
  return std::string(kContentSecurityPolicy) + "; " + script_src;
}

Result<ServedAsset> serve_screen_asset(std::string_view path) {
  // Keys compare exactly and case-sensitively, so "index.html" and "/INDEX.HTML" are not found.
  if (path.empty() || path == "/") path = "/index.html";
  auto table = screen_assets();
  auto it = std::find_if(table.begin(), table.end(),
                         [&](const ScreenAsset& a) { return a.key == path; });
  if (it == table.end()) return fail("Not found.");
  auto body = decompress_asset(it->brotli);
  if (!body) return std::move(body).take_error();
  ServedAsset out{std::move(*body), std::string(content_type_of(path)), ""};
  // Only ".html" paths get a policy; other assets leave it empty.
  if (path.size() >= 5 && path.substr(path.size() - 5) == ".html") out.policy = document_policy(path);
  return out;
}

}  // namespace tolvey
