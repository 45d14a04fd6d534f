/*
 * Turns each Event alternative into one compact JSON object line, and builds the text fields that
 * error events carry. write_event opens the object with the "event" key and lets the Writer
 * visitor append the type name and that alternative's members in a fixed order. It then closes the
 * object, and any exception along the way yields kEncodeFailedLine instead. Every string goes
 * through the one escaper, put_string. command_echo, clip_chars and sanitize_printable limit text
 * by scalar count rather than bytes, and bad_line_event combines them for errors about rejected
 * input lines.
 */
#include "cards/protocol/event.h"

#include "common/system.h"
#include "common/utf8.h"

namespace cardwick {
namespace {

// C0 controls (below U+0020), DEL and the C1 range up to U+009F are unprintable; everything else
// is kept, including U+FFFD from lossy decoding.
bool printable(char32_t c) { return !(c < 0x20 || (c >= 0x7F && c <= 0x9F)); }

// Works byte by byte: bytes of 0x80 and above reach the default branch and pass through untouched,
// so non-ASCII text keeps its UTF-8 form; only the quotation mark, the backslash and C0 controls
// are rewritten.
void put_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// Always writes a leading comma, so it can only follow an earlier member, never open an object.
void put_pair(std::string& out, std::string_view key, std::string_view value) {
  out += ',';
  put_string(out, key);
  out += ':';
  put_string(out, value);
}

// Each overload writes the value of "event" (the type name) and then its members; write_event has
// already opened the object and closes it afterwards.
struct Writer {
  std::string& out;
  void operator()(const ReadyEvent& e) {
    out += R"("ready")";
    put_pair(out, "version", e.version);
    // The protocol is written as a bare number with to_string, not through put_string.
    out += ",\"protocol\":" + std::to_string(e.protocol);
    put_pair(out, "platform", e.platform);
    out += e.supported ? ",\"supported\":true" : ",\"supported\":false";
  }
  void operator()(const PostedEvent& e) {
    out += R"("posted")";
    put_pair(out, "id", e.id);
  }
  void operator()(const ActionEvent& e) {
    out += R"("action")";
    put_pair(out, "id", e.id);
    put_pair(out, "action", e.action);
  }
  void operator()(const ClickEvent& e) {
    out += R"("click")";
    put_pair(out, "id", e.id);
  }
  void operator()(const DismissEvent& e) {
    out += R"("dismiss")";
    put_pair(out, "id", e.id);
    put_pair(out, "how", write_dismiss_how(e.how));
  }
  void operator()(const CardsEvent& e) {
    // The type name and the opening bracket share one literal; commas go only between ids, so an
    // empty list gives [].
    out += R"("cards","ids":[)";
    for (std::size_t i = 0; i < e.ids.size(); ++i) {
      if (i) out += ',';
      put_string(out, e.ids[i]);
    }
    out += ']';
  }
  void operator()(const ErrorEvent& e) {
    out += R"("error")";
    put_pair(out, "message", e.message);
    // Optional members appear only when set, id before command, the order the tests expect.
    if (e.id) put_pair(out, "id", *e.id);
    if (e.command) put_pair(out, "command", *e.command);
  }
};

}  // namespace

std::string write_event(const Event& event) {
  // A throw anywhere, such as std::bad_alloc while appending, gives the fixed error line instead
  // of a partial object.
  try {
    std::string out;
    out.reserve(128);
    out += "{\"event\":";
    std::visit(Writer{out}, event);
    out += '}';
    return out;
  } catch (...) {
    return std::string(kEncodeFailedLine);
  }
}

std::string_view write_dismiss_how(DismissHow how) {
  switch (how) {
    case DismissHow::user: return "user";
    case DismissHow::timeout: return "timeout";
    case DismissHow::closed: return "closed";
    case DismissHow::pushed: return "pushed";
  }
  // Reached only for a value outside the four enumerators, which then reads as "user".
  return "user";
}

ReadyEvent ready_event() {
  return ReadyEvent{std::string(kVersion), kProtocol, std::string(tolvey::kSystemName), true};
}

ErrorEvent bad_line_event(std::string_view message, std::optional<std::string_view> line) {
  ErrorEvent e;
  // The message is cut to 400 scalar values, not bytes; id stays unset.
  e.message = clip_chars(message, 400);
  if (line) e.command = command_echo(*line);
  return e;
}

std::string command_echo(std::string_view line) {
  // Cutting at 800 bytes can split a multibyte character; decode_lossy turns that cut, like any
  // invalid byte, into a replacement character.
  const std::string text = tolvey::decode_lossy(line.substr(0, 800));
  std::string out = sanitize_printable(text, 200);
  // Recounts the printable scalars of the whole decoded text, stopping once past 200, to learn
  // whether sanitize_printable left any out; 1000 letters count to 201 and get the ellipsis,
  // exactly 200 do not.
  std::size_t total = 0;
  for (std::size_t pos = 0; pos < text.size() && total <= 200;) {
    if (printable(tolvey::next_scalar(text, pos))) ++total;
  }
  if (total > 200) out += "\xE2\x80\xA6";
  return out;
}

std::string clip_chars(std::string_view text, std::size_t n) {
  return std::string(tolvey::cut_chars(text, n));
}

std::string sanitize_printable(std::string_view text, std::size_t n) {
  std::string out;
  std::size_t kept = 0;
  // Unprintable scalars are skipped without counting, so n kept characters can come from much more
  // input.
  for (std::size_t pos = 0; pos < text.size() && kept < n;) {
    const char32_t c = tolvey::next_scalar(text, pos);
    if (printable(c)) {
      tolvey::append_utf8(out, c);
      ++kept;
    }
  }
  return out;
}

}  // namespace cardwick
