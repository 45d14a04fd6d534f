#include "server/strict_json.h"

namespace tolvey {

bool read_json_events(std::string_view text, JsonEvents& handler) {
  // nlohmann skips a leading byte order mark; RFC 8259 texts have none.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return false;
  // nlohmann takes a NUL byte for the end of the input; JSON has no raw NUL
  // anywhere, so text after one would go unread.
  if (text.find('\0') != std::string_view::npos) return false;
  try {
    return nlohmann::json::sax_parse(text, &handler, nlohmann::json::input_format_t::json, /*strict=*/true);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace tolvey
