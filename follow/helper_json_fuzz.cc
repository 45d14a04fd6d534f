// libFuzzer target: helper.json as a server's signed helper archive carries
// it (also what each build in the builds folder is listed by), read from a
// real file in a folder of this process's own.
#include <cstddef>
#include <cstdint>

#include "follow/builds_folder.h"
#include "tests/fuzz/temp_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tolvey::fuzz::TempFolder folder("helper-json-fuzz-");
  folder.write("helper.json", data, size);
  (void)tolvey::read_helper_json(folder.path);
  (void)tolvey::read_helper_json_cb(folder.path);
  return 0;
}
