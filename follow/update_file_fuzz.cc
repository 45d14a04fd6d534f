// libFuzzer target: the app's update file reader and what a check does with
// what it read (the platform pick, the version rule, the trusted comment)
// must never crash or read out of bounds on any body.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "follow/update_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto file = tolvey::read_update_file(body);
  (void)tolvey::rfc3339_problem(body);
  (void)tolvey::check_signed_version(body, tolvey::SemVer{1, 4, 0, {}, {}});
  if (!file.ok()) return 0;
  (void)tolvey::pick_release(*file, tolvey::update_platform_keys("tarball"), "tarball");
  (void)tolvey::offers_wanted_version("0.1.2", file->version, "1.4.0");
  return 0;
}
