// libFuzzer target: app-problems.json as the program loads it at start and
// writes it again, from a real file in a folder of this process's own.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/json.h"
#include "shell/problems.h"
#include "tests/fuzz/temp_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tolvey::fuzz::TempFolder dir("problems-fuzz-");
  const auto log = dir.path / "tolvey-app.log";
  // A plain write: the program's own whole-file write waits for the disk.
  std::ofstream(tolvey::problems_path(log), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  tolvey::Json list = tolvey::load_problems(log);
  (void)tolvey::dump_json(list);
  return 0;
}
