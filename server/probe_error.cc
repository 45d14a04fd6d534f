#include "server/probe_error.h"

#include <cstdio>

#include "common/utf8.h"

namespace tolvey {

std::string probe_error_text(const ProbeError& error, std::string_view address) {
  std::string a(address);
  switch (error.kind) {
    case ProbeError::Kind::Nothing: return "Nothing answered at " + a + ".";
    case ProbeError::Kind::NotTolvey: return a + " answered, but it is not a Tolvey.";
    case ProbeError::Kind::TooOld: return "The Tolvey at " + a + " is newer than this app. Get the app again from it.";
  }
  return {};
}

std::string probe_error_log_form(const ProbeError& error) {
  switch (error.kind) {
    case ProbeError::Kind::NotTolvey: return "NotTolvey";
    case ProbeError::Kind::TooOld: return "TooOld";
    case ProbeError::Kind::Nothing: break;
  }
  std::string out = "Nothing { detail: \"";
  std::size_t pos = 0;
  while (pos < error.detail.size()) {
    char32_t c = next_scalar(error.detail, pos);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (is_control(c)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          append_utf8(out, c);
        }
    }
  }
  return out + "\" }";
}

}  // namespace tolvey
