// What the follow routines need of the desktop program: where its helper
// lives, the update key, the chosen server, the log, the pages and tray, and
// its keeper. The shell fills one for each call (shell/follow_host.h).
//
// Thread-safety: the functions it holds may be called from any thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/clock.h"
#include "common/log_fn.h"
#include "follow/fetch_archive.h"
#include "follow/follow_memory.h"
#include "follow/unpack_helper.h"
#include "server/helper_state.h"
#include "server/server_file.h"

namespace tolvey {

// One keeper, as the follow code sees it.
struct HelperControl {
  std::function<HelperState()> state;  // a copy of the keeper's HelperState
  std::function<void()> restart;       // restart_helper: returns at once
};

struct FollowWaits {
  std::chrono::milliseconds restart_again{60'000};  // no second restart for one build sooner
  std::chrono::milliseconds start_limit{30'000};    // ensure_current_helper's wait for the start
  std::chrono::milliseconds pause{300};             // between its checks
};

struct FollowHost {
  FollowStore* store = &follow_store();
  std::filesystem::path home;  // the helper's home folder
  std::string update_key;      // base64 of the minisign public-key file
  FollowShell shell;           // app label, running build, "tolvey:follow", tray
  LogFn log;
  std::function<std::optional<std::string>()> server_address;
  std::function<std::optional<HelperControl>()> keeper;  // none: no keeper runs
  // For ensure_current_helper: a fresh description of the server, and where
  // the app keeps the last one.
  std::function<ServerAnswer(const std::string& address)> probe;
  std::function<void(const ServerFile&)> store_server_file;
  Clock* clock = &real_clock();
  FetchOptions fetch;
  UnpackLimits unpack;
  UnpackStop* unpack_stop = nullptr;  // the app's: its quit ends an unpack under way
  FollowWaits waits;
};

}  // namespace tolvey
