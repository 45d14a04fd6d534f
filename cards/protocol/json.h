// A strict JSON reader (RFC 8259) that keeps what general readers lose: the
// order of object entries, repeated keys, and the text of every number.
//
//   auto v = json_parse(R"({"a":1,"a":2})");   // two entries named "a"
//
// Thread-safety: pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace cardwick {

inline constexpr int kJsonMaxDepth = 127;

struct JsonMember;

struct JsonValue {
  enum class Type { null, boolean, number, string, array, object };
  Type type = Type::null;
  bool boolean = false;
  std::string text;      // a string's decoded text, or a number as written
  double number = 0;     // a number's value
  std::vector<JsonValue> items;                             // array
  std::vector<JsonMember> members;  // object, as written
};

struct JsonMember {
  std::string first;  // the key
  JsonValue second;
};

// How a reader wants the top-level tag checked as soon as it is read: the
// entry `key` of a top-level object, or the first element of a top-level
// array. `check` gives an error text or an empty string.
struct JsonTagRule {
  std::string_view key;
  std::string (*check)(const JsonValue& tag) = nullptr;
  std::string missing_in_object;  // the text for an object without the key
  std::string missing_in_array;   // the text for an empty array
  std::string repeated;           // the text for a second tag entry
};

struct JsonParsed {
  JsonValue value;
  std::size_t end = 0;  // offset just past the value
};

// Reads one value from the start of `text` (white space before it allowed)
// and stops after it; the caller decides about what follows. Arrays and
// objects nest at most kJsonMaxDepth levels.
tolvey::Result<JsonParsed> json_parse_prefix(std::string_view text,
                                             const JsonTagRule* tag = nullptr);

// Reads one whole JSON text: only white space may follow the value.
tolvey::Result<JsonValue> json_parse(std::string_view text);

// True when only JSON white space remains from `pos` on; sets `pos` to the
// first other byte.
bool json_rest_is_blank(std::string_view text, std::size_t& pos);

// For decimal number text that does not fit a double: true when it is too
// large, false when it is merely too close to zero.
bool decimal_overflows(std::string_view text);

// How messages name a value: null, boolean `true`, integer `3`,
// floating point `1.5`, string "x", sequence, map.
std::string json_describe(const JsonValue& v);

}  // namespace cardwick
