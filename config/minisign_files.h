// Minisign's public-key and signature files and the base64 texts the server
// and the build carry them in, read without verifying anything; and the app's
// update key reader, which the build's key check and the signature check
// (follow/minisign.h) both use.
//
// A public-key file is an "untrusted comment: " line and a base64 line of
// "Ed", the 8-byte key id and the Ed25519 key. A signature file is an
// "untrusted comment: " line, a base64 line of the algorithm ("ED": over the
// BLAKE2b-512 hash of the data; "Ed": legacy, over the data itself), key id and
// signature, a "trusted comment: " line, and a base64 line of the global
// signature over the signature and the trusted comment's text. Base64 is the
// standard alphabet, padded and canonical.
//
// The readers' error texts are minisign's usual ones ("Invalid encoding in
// minisign data", ...), so callers can pass them on.
//
// Thread-safety: all functions are pure and may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tolvey {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  std::string untrusted_comment;  // without the "untrusted comment: " prefix
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  std::string untrusted_comment;  // without its prefix
  bool prehashed = true;          // "ED" (true) or "Ed" (false)
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};
};

[[nodiscard]] Result<MinisignPublicKey> read_minisign_public_key(std::string_view file_text);
[[nodiscard]] Result<MinisignSignature> read_minisign_signature(std::string_view file_text);

// Strict base64 (standard alphabet, padding required, trailing bits zero) to
// bytes; nothing on any other input.
[[nodiscard]] bool decode_base64_strict(std::string_view text, std::string& out);
std::string encode_base64(std::span<const std::uint8_t> bytes);

// A text carried as base64 (the update key, a signature): white space trimmed
// at both ends, decoded strictly, then read as UTF-8. Errors: "not base64",
// "not text".
[[nodiscard]] Result<std::string> decode_key_text(std::string_view text);

// The app's update key from its text (the base64 of its public-key file),
// with the sentences a helper follow and the build's key check give:
// "the app's update key is not base64.", "... does not read: <why>".
[[nodiscard]] Result<MinisignPublicKey> read_update_key(std::string_view key_text);

}  // namespace tolvey
