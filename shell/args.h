// Reading a command's arguments out of the JSON object a page sent, with the
// texts a page sees when an argument is missing or of the wrong kind.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace tolvey {

// A call's arguments: a JSON object, or raw bytes (which no command takes).
struct CallArgs {
  Json object = Json::object();
  bool bytes_payload = false;
};

Result<std::string> arg_text(const CallArgs& args, std::string_view command, std::string_view key);
Result<bool> arg_bool(const CallArgs& args, std::string_view command, std::string_view key);
Result<std::uint32_t> arg_u32(const CallArgs& args, std::string_view command, std::string_view key);
Result<std::optional<std::string>> arg_opt_text(const CallArgs& args, std::string_view command,
                                                std::string_view key);
Result<std::optional<bool>> arg_opt_bool(const CallArgs& args, std::string_view command, std::string_view key);

}  // namespace tolvey
