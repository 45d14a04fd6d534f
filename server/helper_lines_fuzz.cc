// libFuzzer target: the helper's output, as the keeper reads it: lines
// through the line reader in uneven pieces, each one classified, its reports
// applied to the helper's state and its words made safe for the log.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/utf8.h"
#include "server/helper_protocol.h"
#include "server/helper_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view out(reinterpret_cast<const char*>(data), size);
  std::size_t at = 0, piece = 1;
  tolvey::LineReader reader([&](char* buf, std::size_t n) -> tolvey::Result<std::size_t> {
    // Pieces of 1, 2, 4 ... bytes, so lines cross the reader's buffer edges.
    const std::size_t k = std::min({n, out.size() - at, piece});
    std::memcpy(buf, out.data() + at, k);
    at += k;
    piece = piece >= 16384 ? 1 : piece * 2;
    return k;
  });
  tolvey::HelperState state;
  for (int lines = 0; lines < 100000; ++lines) {
    auto line = reader.next();
    if (!line.ok() || !*line) break;
    (void)tolvey::escape_controls(**line);
    tolvey::HelperLine h = tolvey::classify_line(**line);
    if (h.kind == tolvey::LineKind::kReport) tolvey::apply_state_report(state, h.value);
  }
  (void)tolvey::keeper_event_value(state);
  return 0;
}
