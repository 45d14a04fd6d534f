// Following the server's helper: make sure the build the server names is in
// the builds folder (fetching, checking and unpacking its signed archive when
// needed), record the outcome in the follow memory, tell the pages and the
// tray, log it, and restart the helper onto the build the app would now run.
//
//   follow_server_helper(host, server_file);  // blocks; never fails
//
// Thread-safety: any thread that may block (the blocking pool). Follows run
// one at a time (follow_gate); a second one waits, then runs in full.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "common/result.h"
#include "common/url.h"
#include "follow/follow_host.h"
#include "server/server_file.h"

namespace tolvey {

// The process's one-at-a-time follow lock.
std::mutex& follow_gate();

void follow_server_helper(const FollowHost& host, const ServerFile& file);

// The archive's address on the server, for a path under "/app/" only.
[[nodiscard]] Result<Url> follow_message(const std::string& server_address, const std::string& path);

std::string no_signed_helper_text(const std::optional<std::string>& problem);

}  // namespace tolvey
