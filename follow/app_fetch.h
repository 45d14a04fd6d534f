// Fetching the app's own update: which version the server names for this
// system, where its update file is, and the fetch itself: the update file
// read and held to the wanted version, the package downloaded whole into
// memory and its signature checked against the app's update key. The caller
// parks the result in ReadyUpdate, if it still wants it.
//
//   AppFetch how{.current = "0.1.2", .under_way = [&] { tell_the_pages(); }};
//   Result<FetchedUpdate> got = fetch_app_update(how, file, "http://127.0.0.1:8787", "1.4.0");
//
// Thread-safety: any thread; a fetch blocks its caller (two requests).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/result.h"
#include "follow/update_file.h"
#include "server/server_file.h"

namespace tolvey {

// The server's app version for `system`: its `versions` entry, else `version`.
std::optional<std::string> pick_system_entry(const ServerFile& file, std::string_view system);
// The server's update file address for `system`, resolved against the server.
std::optional<std::string> fill_system(const ServerFile& file, const std::string& server, std::string_view system);

// The signature of a package against the app's update key (both algorithms),
// then the version its trusted comment names.
[[nodiscard]] Status verify_update_package(const UpdateRelease& release, const std::string& package);

// The time each request of a fetch may take, body included.
inline constexpr Millis kUpdateRequestLimit{120'000};

struct AppFetch {
  std::string current;            // this app's version
  Millis limit = kUpdateRequestLimit;  // each request, body included
  std::function<void()> under_way;  // once the update file's address is known
};

// A package whose signature holds, with the release that describes it.
struct FetchedUpdate {
  UpdateRelease release;
  std::string package;
};

// Fetches `wanted` and checks it; nothing is parked.
[[nodiscard]] Result<FetchedUpdate> fetch_app_update(const AppFetch& how, const ServerFile& file,
                                                     const std::string& server, const std::string& wanted);

}  // namespace tolvey
