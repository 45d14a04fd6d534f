// libFuzzer target: the key and signature readers, and the whole check of
// any bytes as a signature text and as a key text, must never crash or read
// out of bounds. The input is split at its first NUL into signature and key.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "follow/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)tolvey::read_minisign_public_key(input);
  (void)tolvey::read_minisign_signature(input);
  (void)tolvey::decode_key_text(input);
  std::size_t cut = input.find('\0');
  std::string_view sig = input.substr(0, cut);
  std::string_view key = cut == std::string_view::npos ? input : input.substr(cut + 1);
  (void)tolvey::check_signature({data, size}, sig, key, tolvey::kPrehashedOrLegacy);
  return 0;
}
