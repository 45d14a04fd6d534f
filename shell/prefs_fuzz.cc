// libFuzzer target: prefs.json as the program reads it; what it reads must
// write back as settings that read to the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/prefs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto prefs = tolvey::parse_prefs(text);
  if (!prefs) return 0;
  auto again = tolvey::parse_prefs(tolvey::prefs_text(*prefs));
  if (!again || !(*again == *prefs)) std::abort();
  return 0;
}
