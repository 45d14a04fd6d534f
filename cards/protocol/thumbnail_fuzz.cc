// libFuzzer target: the thumbnail readers take the bytes of any file a
// caller names; the PNG and JPEG decoders and the shrinking after them must
// never crash, hang or read out of bounds on any of them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cards/protocol/thumbnail.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)cardwick::decode_thumbnail(bytes);
  return 0;
}
