// Making minisign key pairs and signatures, for tests and the development
// server (the program itself only verifies). The files are byte-compatible
// with minisign's: `minisign -V` checks what `sign_minisign` makes, and
// `minisign -S -s` signs with a secret-key file from `generate_minisign_keys`.
//
//   auto keys = generate_minisign_keys();
//   auto sig = sign_minisign(bytes, keys.secret_file, /*prehashed=*/true, "file:x");
//
// Secret keys are written unencrypted (minisign -W): these are test keys.
//
// Thread-safety: all functions may be called from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tolvey {

struct MinisignKeyFiles {
  std::string public_file;  // two lines: comment, "Ed" + key id + key
  std::string secret_file;  // two lines: comment, the unencrypted secret key
};

MinisignKeyFiles generate_minisign_keys();

// The text of a signature file (four lines) over `data`: prehashed ("ED")
// or legacy ("Ed").
[[nodiscard]] Result<std::string> sign_minisign(std::span<const std::uint8_t> data,
                                                std::string_view secret_file, bool prehashed,
                                                std::string_view trusted_comment);

}  // namespace tolvey
