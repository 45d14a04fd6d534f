#include "follow/ensure_helper.h"

#include "follow/follow_server.h"
#include "stamp/build_stamp.h"

namespace tolvey {
namespace {

bool runs(const HelperState& hs, const std::string& build) {
  return hs.build && same_build(*hs.build, build);
}

}  // namespace

Status ensure_current_helper(const FollowHost& host) {
  if (const auto server = host.server_address ? host.server_address() : std::nullopt) {
    if (host.probe) {
      ServerAnswer answer = host.probe(*server);
      // A failed probe is dropped: the decision below uses what is known.
      if (const auto* file = std::get_if<ServerFile>(&answer)) {
        if (host.store_server_file) host.store_server_file(*file);
        follow_server_helper(host, *file);
      }
    }
  }

  const FollowState f = follow_state(*host.store, host.shell.app_label, host.shell.running_build);
  if (f.behind)
    return fail("This app's helper" + (f.would_run ? " " + *f.would_run : std::string()) +
                " is older than your server's, " + f.expected.value_or("") +
                ", and the app cannot get your server's yet. " +
                f.problem.value_or("It is still being fetched.") + " Nothing was taken over.");
  if (!f.would_run) return {};
  const std::string& want = *f.would_run;

  const auto keeper = host.keeper ? host.keeper() : std::nullopt;
  if (!keeper) return {};
  const HelperState now = keeper->state();
  if (runs(now, want) && now.state != "held") return {};

  const MonoTime start = host.clock->mono();
  host.store->update([&](FollowMemory& m) { m.awaited = AwaitedBuild{want, start}; });
  keeper->restart();
  const MonoTime deadline = start + host.waits.start_limit;
  for (;;) {
    if (host.clock->mono() >= deadline)
      return fail("The app's helper did not start as " + want +
                  " in time. Nothing was taken over; try again.");
    host.clock->sleep_for(host.waits.pause);
    const HelperState hs = keeper->state();
    if (runs(hs, want) && hs.state != "held" && hs.state != "starting") return {};
  }
}

}  // namespace tolvey
