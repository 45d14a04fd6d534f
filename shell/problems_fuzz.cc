// libFuzzer target: app-problems.json as the program loads it at start and
// writes it again, from a real file in a folder of this process's own.
#include <cstddef>
#include <cstdint>

#include "common/json.h"
#include "shell/problems.h"
#include "tests/fuzz/temp_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tolvey::fuzz::TempFolder dir("problems-fuzz-");
  const auto log = dir.path / "tolvey-app.log";
  dir.write(tolvey::problems_path(log).filename(), data, size);
  tolvey::Json list = tolvey::load_problems(log);
  (void)tolvey::dump_json(list);
  return 0;
}
