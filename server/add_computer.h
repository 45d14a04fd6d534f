// Adding this computer to the person's computers, in two requests to the
// app's helper: "login-start" (which gives the code the person confirms on
// the server) and "login-collect" (which waits until they did).
//
//   auto name = check_computer_name(given);          // trimmed, or none
//   auto reply = add_computer_start_blocking(keeper, file.web, file.api, file.anonKey, *name, limits.start);
//   Json shown = write_add_computer(add_computer_reply_of(*reply));
//
// The server's "anonKey" goes to the helper only: the keeper hides it from
// its log, and nothing here logs.
//
// Thread-safety: any thread; the *_blocking calls wait for the helper.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "server/keeper.h"

namespace tolvey {

inline constexpr const char* kBadComputerName =
    "That name is too long, or has characters a name cannot have.";

// The helper requests' time limits.
struct AddComputerLimits {
  std::chrono::milliseconds start{30'000};
  std::chrono::milliseconds collect{660'000};  // the person confirms on the server meanwhile
};

// What the page shows while the person confirms: each member is the
// helper's text of that name, or empty.
struct AddComputerReply {
  std::string code;
  std::string name;
  std::string system;
  bool operator==(const AddComputerReply&) const = default;
};

// The name without white space around it: none when none was given or
// nothing is left; kBadComputerName when it is over 80 characters or holds a
// control character.
Result<std::optional<std::string>> check_computer_name(const std::optional<std::string>& given);

// The "login-start" request (without its id).
Json login_start_request(const std::string& web, const std::string& api, const std::string& anon_key,
                         const std::optional<std::string>& name);

Result<Json> add_computer_start_blocking(const KeeperHandle& keeper, const std::string& web,
                                         const std::string& api, const std::string& anon_key,
                                         const std::optional<std::string>& name,
                                         std::chrono::milliseconds limit);
Result<Json> add_computer_wait_blocking(const KeeperHandle& keeper, std::chrono::milliseconds limit);

AddComputerReply add_computer_reply_of(const Json& reply);
// {"code", "name", "system"}, in that order.
Json write_add_computer(const AddComputerReply& reply);

}  // namespace tolvey
