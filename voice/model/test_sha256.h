// The SHA-256 of bytes as 64 lower-case hex characters, for tests that serve
// model files of their own.
#pragma once

#include <sodium.h>

#include <string>
#include <string_view>

namespace tolvey::voice {

inline std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

}  // namespace tolvey::voice
