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

enum class RepeatedKeys { refuse, keep_last };

// Parses one JSON value followed by nothing but blanks, tabs, line feeds and
// carriage returns. A key repeated in any object is an error (or, with
// keep_last, its last value counts), as is text that is not valid UTF-8.
// Members keep their order.
Result<Json> parse_json_strict(std::string_view text, RepeatedKeys repeated = RepeatedKeys::refuse);

// Compact form (no blanks). Invalid UTF-8 in texts becomes U+FFFD.
std::string dump_json(const Json& value);

}  // namespace tolvey
