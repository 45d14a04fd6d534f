// The strict JSON reading under every file of ours that must refuse what a
// lenient reader lets through: exactly one JSON value (RFC 8259), no byte
// order mark, nothing after it but blanks, tabs, line feeds and carriage
// returns. Values arrive as nlohmann's SAX events, so the caller sees every
// key, also a repeated one, and can refuse without building a tree.
//
// Thread-safety: no state of its own; any thread.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace tolvey {

using JsonEvents = nlohmann::json_sax<nlohmann::json>;

// True when `text` is one JSON value and `handler` accepted every event.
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

}  // namespace tolvey
