// Ending a follow and switching the running helper to the build the app
// would now run: the restart decision, the wait for the new build, the note
// for the person, and the sentence form of every follow message.
//
// Thread-safety: any thread (the keeper thread for check_follow_on_state,
// the follow's own thread for the others). Locks are taken one at a time,
// only to copy or replace values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "follow/follow_host.h"

namespace tolvey {

// Trimmed, first letter upper-case, ending in "." or "…"; empty stays empty.
std::string follow_text(std::string_view text);

// Publishes the follow state ("tolvey:follow" to every window, the tray).
void publish_follow(const FollowHost& host);

// A follow that brought no build: clears the run build, records `problem`,
// publishes, then asks restart_for_follow.
void finish_follow(const FollowHost& host, std::optional<std::string> problem);

// Restarts the helper when it does not run the build the app would run (at
// most once per build within a minute, never while it works), or when it is
// held with a reason that is no longer current.
void restart_for_follow(const FollowHost& host);

// On every helper state: ends the wait for an awaited build, leaves the note
// when the helper moved to the server's build, then restart_for_follow.
void check_follow_on_state(const FollowHost& host, const HelperState& state);

}  // namespace tolvey
