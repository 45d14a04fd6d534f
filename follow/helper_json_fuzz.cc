// libFuzzer target: helper.json as a server's signed helper archive carries
// it (also what each build in the builds folder is listed by), read from a
// real file in a folder of this process's own.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "follow/builds_folder.h"
#include "tests/fuzz/temp_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tolvey::fuzz::TempFolder folder("helper-json-fuzz-");
  // A plain write: the program's own whole-file write waits for the disk.
  std::ofstream(folder.path / "helper.json", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  (void)tolvey::read_helper_json(folder.path);
  (void)tolvey::read_helper_json_cb(folder.path);
  return 0;
}
