#include "shell/follow_host.h"

#include "config/builtin_config.h"
#include "follow/follow_server.h"
#include "server/keeper.h"
#include "server/probe.h"
#include "shell/reach.h"
#include "shell/tray.h"
#include "stamp/build_stamp.h"

namespace tolvey {

FollowHost follow_host(AppState& state) {
  AppState* s = &state;
  FollowHost h;
  h.home = state.helper_home;
  h.update_key = std::string(app_update_key());
  h.shell.app_label = stamp_label(state.app_version);
  h.shell.running_build = [s] { return helper_state_snapshot(*s).build; };
  h.shell.emit_follow = [s](const Json& v) { s->events.emit_all("tolvey:follow", v); };
  h.shell.refresh_tray = [s] { refresh_tray(*s); };
  h.log = [s](std::string_view t) { s->log(t); };
  h.server_address = [s] { return s->server_address(); };
  h.keeper = [s]() -> std::optional<HelperControl> {
    KeeperHandle k = s->keeper.get();
    if (!k) return std::nullopt;
    return HelperControl{[k] { return keeper_state(k); }, [k] { restart_helper(k); }};
  };
  h.probe = [](const std::string& address) { return probe_server(address); };
  h.store_server_file = [s](const ServerFile& f) { s->server_file.set(f); };
  h.unpack_stop = &state.unpacks;
  return h;
}

void follow_server_helper(AppState& state, const ServerFile& file) {
  follow_server_helper(follow_host(state), file);
}

}  // namespace tolvey
