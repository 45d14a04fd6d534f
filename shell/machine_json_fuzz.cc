// libFuzzer target: the helper's machine.json, which names this computer to
// the page until the running helper reports it, read from a real file in a
// folder of this process's own.
#include <cstddef>
#include <cstdint>

#include "tests/fuzz/temp_folder.h"
#include "shell/home_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tolvey::fuzz::TempFolder home("machine-fuzz-");
  home.write("machine.json", data, size);
  (void)tolvey::read_machine_json(home.path);
  return 0;
}
