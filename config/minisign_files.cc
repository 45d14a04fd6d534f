#include "config/minisign_files.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "common/utf8.h"

namespace tolvey {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr const char* kBadEncoding = "Invalid encoding in minisign data";
constexpr const char* kUnexpectedAlgorithm = "Unexpected signature algorithm";

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Splits a file into exactly `count` lines ("\n" or "\r\n" endings, the last
// ending optional). Anything but white space after them refuses the file.
bool split_lines(std::string_view text, std::size_t count, std::vector<std::string_view>& lines) {
  lines.clear();
  while (lines.size() < count) {
    if (text.empty()) return false;
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
  }
  return trim(text).empty();
}

bool strip_prefix(std::string_view line, std::string_view prefix, std::string& out) {
  if (line.substr(0, prefix.size()) != prefix) return false;
  out.assign(line.substr(prefix.size()));
  return true;
}

// A base64 line holding exactly `size` bytes.
bool decode_exact(std::string_view line, std::size_t size, std::string& out) {
  return decode_base64_strict(trim(line), out) && out.size() == size;
}

const std::uint8_t* bytes(const std::string& s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

}  // namespace

bool decode_base64_strict(std::string_view text, std::string& out) {
  out.clear();
  if (text.size() % 4 != 0) return false;
  if (text.empty()) return true;
  std::vector<unsigned char> buffer(text.size() / 4 * 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // No ignored characters; padding required and trailing bits checked by
  // libsodium for the original variant; every character must be consumed.
  if (sodium_base642bin(buffer.data(), buffer.size(), text.data(), text.size(), nullptr, &length,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return false;
  out.assign(reinterpret_cast<const char*>(buffer.data()), length);
  return true;
}

std::string encode_base64(std::span<const std::uint8_t> data) {
  std::string out(sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data.data(), data.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

Result<MinisignPublicKey> read_minisign_public_key(std::string_view file_text) {
  std::vector<std::string_view> lines;
  MinisignPublicKey key;
  std::string raw;
  if (!split_lines(file_text, 2, lines) ||
      !strip_prefix(lines[0], kUntrustedPrefix, key.untrusted_comment) ||
      !decode_exact(lines[1], 2 + 8 + 32, raw))
    return fail(kBadEncoding);
  if (raw.compare(0, 2, "Ed") != 0) return fail(kUnexpectedAlgorithm);
  std::memcpy(key.key_id.data(), bytes(raw) + 2, 8);
  std::memcpy(key.key.data(), bytes(raw) + 10, 32);
  return key;
}

Result<MinisignSignature> read_minisign_signature(std::string_view file_text) {
  std::vector<std::string_view> lines;
  MinisignSignature sig;
  std::string raw, global;
  if (!split_lines(file_text, 4, lines) ||
      !strip_prefix(lines[0], kUntrustedPrefix, sig.untrusted_comment) ||
      !decode_exact(lines[1], 2 + 8 + 64, raw) ||
      !strip_prefix(lines[2], kTrustedPrefix, sig.trusted_comment) ||
      !decode_exact(lines[3], 64, global))
    return fail(kBadEncoding);
  if (raw.compare(0, 2, "ED") == 0) {
    sig.prehashed = true;
  } else if (raw.compare(0, 2, "Ed") == 0) {
    sig.prehashed = false;
  } else {
    return fail(kUnexpectedAlgorithm);
  }
  std::memcpy(sig.key_id.data(), bytes(raw) + 2, 8);
  std::memcpy(sig.signature.data(), bytes(raw) + 10, 64);
  std::memcpy(sig.global_signature.data(), bytes(global), 64);
  return sig;
}

Result<std::string> decode_key_text(std::string_view text) {
  std::string decoded;
  if (!decode_base64_strict(trim(text), decoded)) return fail("not base64");
  if (!is_valid_utf8(decoded)) return fail("not text");
  return decoded;
}

Result<MinisignPublicKey> read_update_key(std::string_view key_text) {
  auto key_file = decode_key_text(key_text);
  if (!key_file) return fail("the app's update key is " + key_file.error() + ".");
  auto key = read_minisign_public_key(*key_file);
  if (!key) return fail("the app's update key does not read: " + key.error());
  return key;
}

}  // namespace tolvey
