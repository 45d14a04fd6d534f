// Before the app's helper takes over or is asked to try again: check the
// server once more, follow its helper build, and make sure the keeper's
// helper really runs the build the app would run, restarting it and waiting
// for it to come up when needed.
//
//   if (Status s = ensure_current_helper(host); !s) show(s.error());
//
// Thread-safety: blocks up to the probe, the follow and the start limit;
// any thread that may block.
#pragma once

#include "common/result.h"
#include "follow/follow_host.h"

namespace tolvey {

[[nodiscard]] Status ensure_current_helper(const FollowHost& host);

}  // namespace tolvey
