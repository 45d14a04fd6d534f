/*
 * Reads JSON with a recursive-descent Parser that walks a string_view by byte offset and fills a
 * JsonValue tree. Objects in that tree keep every member in written order, duplicates included,
 * and numbers keep their source text beside the double. Each step returns false after storing one
 * message with a 1-based column, and the first failure ends the parse. An optional JsonTagRule has
 * the top-level array's first element or the top-level object's tag member checked as soon as it
 * is read, so a bad tag is reported before anything after it. json_parse_prefix stops after one
 * value; json_parse also requires that only white space follows.
 */
#include "cards/protocol/json.h"

#include <charconv>
#include <system_error>

#include "common/utf8.h"

namespace cardwick {
namespace {

using tolvey::Error;
using tolvey::fail;

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One Parser serves one call: pos_ only moves forward, except where an error resets it to a
// token's start, and error_ keeps the message of the failure that ended the parse.
class Parser {
 public:
  Parser(std::string_view s, const JsonTagRule* tag) : s_(s), tag_(tag) {}

  bool parse(JsonValue& out) {
    skip_ws();
    // Depth 1 is the top level; the tag rule applies only there, and containers nested deeper than
    // kJsonMaxDepth fail.
    return value(out, 1);
  }
  std::size_t pos() const { return pos_; }
  std::string error() const { return error_; }

 private:
  bool failed(std::string what) {
    error_ = std::move(what);
    return false;
  }
  bool syntax(std::string_view what) {
    // The column is 1-based: pos_ 0 reports column 1.
    return failed(std::string(what) + " at column " + std::to_string(pos_ + 1));
  }
  bool at_end() const { return pos_ >= s_.size(); }
  void skip_ws() {
    while (!at_end() && is_ws(s_[pos_])) ++pos_;
  }
  bool eof(std::string_view inside) {
    return failed("EOF while parsing " + std::string(inside) + " at column " +
                  std::to_string(pos_ + 1));
  }

  bool value(JsonValue& out, int depth) {
    if (at_end()) return eof("a value");
    const char c = s_[pos_];
    switch (c) {
      case '{': return object(out, depth);
      case '[': return array(out, depth);
      // The type is set before the string is read, so on failure the value is left half filled;
      // json_parse_prefix then returns only the error.
      case '"': out.type = JsonValue::Type::string; return string(out.text);
      case 't': return literal("true", out, JsonValue::Type::boolean, true);
      case 'f': return literal("false", out, JsonValue::Type::boolean, false);
      case 'n': return literal("null", out, JsonValue::Type::null, false);
      default:
        // Only a minus sign or a digit starts a number; '+' and '.' fall through to "expected
        // value", so +1 is refused.
        if (c == '-' || is_digit(c)) return number(out);
        return syntax("expected value");
    }
  }

  // Compares byte by byte, so a truncated word like tru reports EOF while a wrong byte reports
  // "expected value"; null also stores false into boolean.
  bool literal(std::string_view word, JsonValue& out, JsonValue::Type type, bool b) {
    for (char w : word) {
      if (at_end()) return eof("a value");
      if (s_[pos_] != w) return syntax("expected value");
      ++pos_;
    }
    out.type = type;
    out.boolean = b;
    return true;
  }

  // Checks the RFC grammar by hand first (no leading zeros, digits required after the point and
  // after the exponent), then converts the kept text with from_chars.
  bool number(JsonValue& out) {
    const std::size_t start = pos_;
    if (s_[pos_] == '-') ++pos_;
    if (at_end()) return eof("a number");
    // A leading 0 takes no further digits, so for 01 the number ends after 0 and json_parse
    // reports trailing characters.
    if (s_[pos_] == '0') {
      ++pos_;
    } else if (is_digit(s_[pos_])) {
      while (!at_end() && is_digit(s_[pos_])) ++pos_;
    } else {
      return syntax("invalid number");
    }
    if (!at_end() && s_[pos_] == '.') {
      ++pos_;
      if (at_end()) return eof("a number");
      if (!is_digit(s_[pos_])) return syntax("invalid number");
      while (!at_end() && is_digit(s_[pos_])) ++pos_;
    }
    if (!at_end() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (!at_end() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (at_end()) return eof("a number");
      if (!is_digit(s_[pos_])) return syntax("invalid number");
      while (!at_end() && is_digit(s_[pos_])) ++pos_;
    }
    out.type = JsonValue::Type::number;
    out.text = std::string(s_.substr(start, pos_ - start));
    const char* first = out.text.data();
    const char* last = first + out.text.size();
    // from_chars reports result_out_of_range for both overflow and underflow; decimal_overflows
    // tells the two apart.
    auto [ptr, ec] = std::from_chars(first, last, out.number);
    if (ec == std::errc::result_out_of_range) {
      if (decimal_overflows(out.text)) {
        // The column is moved back so the error names the number's first byte.
        pos_ = start;
        return syntax("number out of range");
      }
      // Underflow is accepted as a zero that keeps the written sign; for example 1e-400 gives 0.0
      // and -1e-400 gives -0.0.
      out.number = out.text[0] == '-' ? -0.0 : 0.0;  // too small: rounds to zero
    } else if (ec != std::errc() || ptr != last) {
      pos_ = start;
      return syntax("invalid number");
    }
    return true;
  }

  // Reads exactly four hex digits of either case; for example 00e9 gives 0xE9.
  bool hex4(unsigned& v) {
    v = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return eof("a string");
      const char c = s_[pos_];
      unsigned d;
      if (is_digit(c)) d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return syntax("invalid escape");
      v = v * 16 + d;
      ++pos_;
    }
    return true;
  }

  bool string(std::string& out) {
    ++pos_;  // the opening quotation mark
    out.clear();
    while (true) {
      if (at_end()) return eof("a string");
      const auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      // Raw bytes below 0x20 must be escaped inside a string.
      if (c < 0x20) return syntax("control character (\\u0000-\\u001F) found while parsing a string");
      if (c == '\\') {
        ++pos_;
        if (at_end()) return eof("a string");
        const char e = s_[pos_++];
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            unsigned u;
            if (!hex4(u)) return false;
            if (u >= 0xDC00 && u <= 0xDFFF) return syntax("lone trailing surrogate in hex escape");
            if (u >= 0xD800 && u <= 0xDBFF) {
              if (at_end()) return eof("a string");
              if (s_[pos_] != '\\') return syntax("lone leading surrogate in hex escape");
              if (pos_ + 1 >= s_.size()) return eof("a string");
              if (s_[pos_ + 1] != 'u') return syntax("lone leading surrogate in hex escape");
              pos_ += 2;
              unsigned lo;
              if (!hex4(lo)) return false;
              if (lo < 0xDC00 || lo > 0xDFFF) return syntax("lone leading surrogate in hex escape");
              u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
            }
            tolvey::append_utf8(out, u);
            break;
          }
          default:
            // Steps back so the column names the escape letter, not the byte after it.
            --pos_;
            return syntax("invalid escape");
        }
        continue;
      }
      if (c < 0x80) {
        out += static_cast<char>(c);
        ++pos_;
        continue;
      }
      // Non-ASCII bytes are decoded one scalar at a time only to validate them, then copied as
      // written; a replacement result is an error unless the input held the three-byte encoding of
      // U+FFFD itself.
      const std::size_t start = pos_;
      std::size_t next = pos_;
      const char32_t sc = tolvey::next_scalar(s_, next);
      if (sc == tolvey::kReplacement &&
          (next - start != 3 || s_.substr(start, 3) != "\xEF\xBF\xBD")) {
        return syntax("invalid unicode code point");
      }
      out.append(s_.substr(start, next - start));
      pos_ = next;
    }
  }

  // Containers count from depth 1, so a container at depth kJsonMaxDepth + 1 (128) is refused.
  bool deeper(int depth) {
    if (depth > kJsonMaxDepth) return syntax("recursion limit exceeded");
    return true;
  }

  // at is where the tag value began, so the column points at the tag rather than at where parsing
  // stopped.
  bool check_tag(const JsonValue& tag, std::size_t at) {
    std::string why = tag_->check(tag);
    if (why.empty()) return true;
    error_ = why + " at column " + std::to_string(at + 1);
    return false;
  }

  bool array(JsonValue& out, int depth) {
    if (!deeper(depth)) return false;
    ++pos_;
    out.type = JsonValue::Type::array;
    const bool root_tag = tag_ && depth == 1;
    skip_ws();
    if (!at_end() && s_[pos_] == ']') {
      // An empty top-level array has no first element to check, so it fails with the rule's own
      // text.
      if (root_tag) return syntax(tag_->missing_in_array);
      ++pos_;
      return true;
    }
    while (true) {
      skip_ws();
      if (at_end()) return eof("a list");
      const std::size_t at = pos_;
      out.items.emplace_back();
      if (!value(out.items.back(), depth + 1)) return false;
      // Only the first element is the tag; it is checked right after it is read, before the rest
      // of the array.
      if (root_tag && out.items.size() == 1 && !check_tag(out.items[0], at)) return false;
      skip_ws();
      if (at_end()) return eof("a list");
      if (s_[pos_] == ',') {
        ++pos_;
        skip_ws();
        // A comma directly before the closing bracket is refused; any other missing value after a
        // comma fails in value().
        if (!at_end() && s_[pos_] == ']') return syntax("trailing comma");
        continue;
      }
      if (s_[pos_] == ']') {
        ++pos_;
        return true;
      }
      return syntax("expected `,` or `]`");
    }
  }

  bool object(JsonValue& out, int depth) {
    if (!deeper(depth)) return false;
    ++pos_;
    out.type = JsonValue::Type::object;
    const bool root_tag = tag_ && depth == 1;
    bool tagged = false;
    skip_ws();
    if (!at_end() && s_[pos_] == '}') {
      if (root_tag) return syntax(tag_->missing_in_object);
      ++pos_;
      return true;
    }
    while (true) {
      skip_ws();
      if (at_end()) return eof("an object");
      // Keys must be strings; a bare word or number key fails here.
      if (s_[pos_] != '"') return syntax("key must be a string");
      const std::size_t key_at = pos_;
      std::string key;
      if (!string(key)) return false;
      // Only top-level members named by the rule's key are tags; a second one is refused at its
      // key's column, before its value is read.
      const bool is_tag = root_tag && key == tag_->key;
      if (is_tag && tagged) {
        pos_ = key_at;
        return syntax(tag_->repeated);
      }
      skip_ws();
      if (at_end()) return eof("an object");
      if (s_[pos_] != ':') return syntax("expected `:`");
      ++pos_;
      skip_ws();
      const std::size_t at = pos_;
      // The member is appended before its value is parsed, so members stay in written order and
      // repeated keys each get their own entry.
      out.members.push_back(JsonMember{std::move(key), JsonValue{}});
      if (!value(out.members.back().second, depth + 1)) return false;
      if (is_tag) {
        if (!check_tag(out.members.back().second, at)) return false;
        tagged = true;
      }
      skip_ws();
      if (at_end()) return eof("an object");
      if (s_[pos_] == ',') {
        ++pos_;
        skip_ws();
        if (!at_end() && s_[pos_] == '}') return syntax("trailing comma");
        continue;
      }
      if (s_[pos_] == '}') {
        // The tag must have been seen by the closing brace; an empty object is caught at the
        // opening one instead.
        if (root_tag && !tagged) return syntax(tag_->missing_in_object);
        ++pos_;
        return true;
      }
      return syntax("expected `,` or `}`");
    }
  }

  // A view only: the text must outlive the Parser, which json_parse_prefix keeps within one call.
  std::string_view s_;
  const JsonTagRule* tag_;
  std::size_t pos_ = 0;
  std::string error_;
};

}  // namespace

// For a number that does not fit a double: whether it is too large (rather
// than too close to zero), from the place of its first significant digit.
bool decimal_overflows(std::string_view t) {
  // k counts mantissa digits, point ends as the number of digits before the decimal point, and
  // first is the index of the first nonzero digit; for 1.8e308, point 1, first 0 and exp 308 give
  // 309 > 0, so too large, while 1e-400 gives -399, so too small.
  std::size_t i = t[0] == '-' ? 1 : 0;
  long long point = 0, first = -1, k = 0;
  bool seen_point = false;
  for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; ++i) {
    if (t[i] == '.') {
      seen_point = true;
      continue;
    }
    if (first < 0 && t[i] != '0') first = k;
    ++k;
    if (!seen_point) point = k;
  }
  long long exp = 0;
  if (i < t.size()) {
    long long sign = 1;
    ++i;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) sign = t[i++] == '-' ? -1 : 1;
    // Exponent digits stop accumulating once exp reaches 100000000, so a huge exponent cannot
    // overflow long long but stays far beyond the range of a double.
    for (; i < t.size(); ++i) exp = exp < 100000000 ? exp * 10 + (t[i] - '0') : exp;
    exp *= sign;
  }
  // An all-zero mantissa never counts as too large, whatever the exponent.
  if (first < 0) return false;
  return point - first + exp > 0;
}

tolvey::Result<JsonParsed> json_parse_prefix(std::string_view text, const JsonTagRule* tag) {
  Parser p(text, tag);
  JsonParsed out;
  // Only the message survives a failure; the partly built value is dropped.
  if (!p.parse(out.value)) return fail(p.error());
  out.end = p.pos();
  return out;
}

tolvey::Result<JsonValue> json_parse(std::string_view text) {
  auto parsed = json_parse_prefix(text);
  if (!parsed) return std::move(parsed).take_error();
  std::size_t pos = parsed->end;
  // The call moves pos to the first non-blank byte, which the message then names as a 1-based
  // column.
  if (!json_rest_is_blank(text, pos)) {
    return fail("trailing characters at column " + std::to_string(pos + 1));
  }
  return std::move(parsed->value);
}

bool json_rest_is_blank(std::string_view text, std::size_t& pos) {
  while (pos < text.size() && is_ws(text[pos])) ++pos;
  return pos == text.size();
}

std::string json_describe(const JsonValue& v) {
  switch (v.type) {
    case JsonValue::Type::null: return "null";
    case JsonValue::Type::boolean: return v.boolean ? "boolean `true`" : "boolean `false`";
    case JsonValue::Type::number: {
      // A number counts as an integer only when its text has no point and no exponent, so 1e2 is
      // described as floating point; number text is cut at 40 bytes, strings at 40 characters.
      const bool whole = v.text.find_first_of(".eE") == std::string::npos;
      return (whole ? "integer `" : "floating point `") + v.text.substr(0, 40) + "`";
    }
    case JsonValue::Type::string: return "string \"" + std::string(tolvey::cut_chars(v.text, 40)) + "\"";
    case JsonValue::Type::array: return "sequence";
    case JsonValue::Type::object: return "map";
  }
  return "value";
}

}  // namespace cardwick
