// libFuzzer target: the archive reader must never crash, hang, read out of
// bounds or write outside its folder, whatever the bytes. Each input is
// unpacked into a fresh helper home under the system's temporary folder,
// which is removed again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "follow/unpack_helper.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace fs = std::filesystem;
  static const fs::path root = fs::temp_directory_path() / ("tolvey-unpack-fuzz-" + std::to_string(::getpid()));
  const fs::path home = root / "home";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(home, ec);
  tolvey::UnpackLimits limits{.max_bytes = 64 << 20, .max_entries = 1000};
  (void)tolvey::unpack_helper(home, {data, size}, "1.0.0 (2025-01-01, fuzz000)", std::nullopt, limits);
  // Nothing may appear beside the helper home.
  for (const auto& entry : fs::directory_iterator(root, ec))
    if (entry.path() != home) std::abort();
  fs::remove_all(root, ec);
  return 0;
}
