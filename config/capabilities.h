// The two permission lists of the program: the built-in list of the own
// screens (window "main", pages of the program's own origin) and the
// "server-page" capability added at run time for the chosen server's page.
//
//   std::atomic<bool> allowed{false};
//   allow_server_page(perms, allowed, "https://tolvey.example", log);
//
// Thread-safety: the builders return plain values; allow_server_page may run
// on any thread (the flag makes it happen once).
#pragma once

#include <atomic>
#include <string_view>

#include "common/log_fn.h"
#include "config/permissions.h"

namespace tolvey {

// The 20 permissions of the own screens, for window "main", local pages only.
Capability own_screens_capability();

// "server-page": windows "main" and "meters", the pattern "{address}/*", the
// local flag left set, and its 35 permissions.
Capability server_page_capability(std::string_view address);

// Grants the chosen server's page its commands, at most once successfully per
// run: `allowed` is set by one exchange, and cleared again when the addition
// fails so that the next call tries again. Logs "bridge: allowed for {}" or
// "bridge: could not allow {}: {}". Never fails its caller.
void allow_server_page(Permissions& perms, std::atomic<bool>& allowed, std::string_view address,
                       const LogFn& log);

}  // namespace tolvey
