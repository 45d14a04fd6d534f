// libFuzzer target: a server's answer body, as the probe reads it, must never
// crash the reader whatever the server sends.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server/address.h"
#include "server/server_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto answer = tolvey::parse_server_answer(body);
  if (const auto* file = std::get_if<tolvey::ServerFile>(&answer)) {
    // The page policy reads the API address of a stored description.
    (void)tolvey::normalise_address(file->api);
    (void)tolvey::origin_of(file->web, file->api);
  }
  return 0;
}
