#include "shell/takeover.h"

#include <chrono>

#include "follow/ensure_helper.h"
#include "server/keeper.h"
#include "shell/follow_host.h"
#include "shell/prefs.h"
#include "shell/start.h"

namespace tolvey {

Result<Json> takeover_accept(AppState& s, platform::Call&) {
  const Screen screen = s.screen.current();
  const auto* takeover = std::get_if<screens::Takeover>(&screen);
  if (!takeover) return Json(nullptr);
  s.log("takeover: the person chose to take over (" + takeover->kind + ")");
  if (Status ready = ensure_current_helper(follow_host(s)); !ready) {
    s.set_screen(screens::Takeover{takeover->kind, takeover->system, ready.error()});
    return fail(ready.error());
  }
  s.log("takeover: starting the app's helper");
  update_prefs(s.prefs_path, [](Prefs& p) { p.keep_service = false; });
  start_app_keeper(s);
  // The outcome of the request is not the command's: the screen moves on
  // when the helper reports "running".
  if (KeeperHandle k = s.keeper.get())
    (void)ask_helper(k, Json{{"cmd", "retry"}}, std::chrono::seconds(5));
  return Json(nullptr);
}

}  // namespace tolvey
