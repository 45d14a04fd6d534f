// Minisign signatures over libsodium: verifying data against a signature and
// a public key, as read by config/minisign_files.h (included here, so callers
// find the readers and base64 texts through this header too).
//
//   auto key = read_minisign_public_key(key_file_text);
//   auto sig = read_minisign_signature(signature_file_text);
//   Status ok = verify_minisign(bytes, *sig, *key, kPrehashedOnly);
//
// The verifier's error texts are minisign's usual ones ("The signature
// verification failed", ...), so callers can pass them on.
//
// Thread-safety: all functions are pure and may be called from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "common/result.h"
#include "config/minisign_files.h"

namespace tolvey {

// Which signature algorithms a caller accepts.
struct MinisignAlgorithms {
  bool prehashed = true;  // "ED": Ed25519 over BLAKE2b-512 of the data
  bool legacy = false;    // "Ed": Ed25519 over the data itself
};
inline constexpr MinisignAlgorithms kPrehashedOnly{true, false};
inline constexpr MinisignAlgorithms kPrehashedOrLegacy{true, true};

// Checks the algorithm against `accepted`, the key id, the signature over the
// data and the global signature over the signature and trusted comment.
[[nodiscard]] Status verify_minisign(std::span<const std::uint8_t> data,
                                     const MinisignSignature& signature,
                                     const MinisignPublicKey& key, MinisignAlgorithms accepted);

// Checks `data` against a signature text and a key text (each the base64 of
// its minisign file), with the sentences a helper follow records. `accepted`
// is prehashed only for helper archives.
[[nodiscard]] Status check_signature(std::span<const std::uint8_t> data,
                                     std::string_view signature_text, std::string_view key_text,
                                     MinisignAlgorithms accepted = kPrehashedOnly);

}  // namespace tolvey
