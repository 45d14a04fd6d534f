// libFuzzer target: the helper's config.json, which names the server when
// prefs.json does not, read from a real file in a folder of this process's own.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/temp_folder.h"
#include "shell/home_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tolvey::fuzz::TempFolder home("config-fuzz-");
  home.write("config.json", data, size);
  (void)tolvey::read_config_json(home.path);
  return 0;
}
