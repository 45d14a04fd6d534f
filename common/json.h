// JSON reading for the program's own files and its peers' answers, where a
// repeated key must be refused (general readers keep the last one), and
// writing that never throws on text that is not valid UTF-8.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace tolvey {

using Json = nlohmann::ordered_json;

// A reader's events, for readers that check every key (also a repeated one)
// as it comes, without building a tree.
using JsonEvents = nlohmann::json_sax<nlohmann::json>;

// True when `text` is exactly one JSON value (RFC 8259: no byte order mark,
// no NUL byte, nothing after it but blanks, tabs, line feeds and carriage
// returns) and `handler` accepted every event.
bool read_json_events(std::string_view text, JsonEvents& handler);

// A handler that accepts every event, for a syntax check alone.
class AnyJson : public JsonEvents {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

enum class RepeatedKeys { refuse, keep_last };

// Parses one JSON value as read_json_events reads it. A key repeated in any object is an error (or, with
// keep_last, its last value counts), as is text that is not valid UTF-8.
// Members keep their order.
Result<Json> parse_json_strict(std::string_view text, RepeatedKeys repeated = RepeatedKeys::refuse);

// Compact form (no blanks). Invalid UTF-8 in texts becomes U+FFFD.
std::string dump_json(const Json& value);

}  // namespace tolvey
