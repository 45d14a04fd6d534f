// libFuzzer target: the helper's machine.json, which names this computer to
// the page until the running helper reports it, read from a real file in a
// folder of this process's own.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/fuzz/temp_folder.h"
#include "shell/home_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tolvey::fuzz::TempFolder home("machine-fuzz-");
  // A plain write: the program's own whole-file write waits for the disk.
  std::ofstream(home.path / "machine.json", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  (void)tolvey::read_machine_json(home.path);
  return 0;
}
