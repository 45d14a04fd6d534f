/*
 * Turns events reported by the keeper into calls on the app's host hooks. An "open" event hands
 * its path to server_path_of and opens only the path that comes back. A "keeper" event takes a
 * fresh helper state snapshot and reacts to it. The previous state word is kept in a
 * LastHelperState shared across calls and guarded by its mutex, so the problem note and the state
 * log line fire only on a change. Each hook may be left empty; an empty hook is simply skipped.
 */
#include "server/keeper_events.h"

namespace tolvey {

// A function-local static, so the single instance is built on first use, and C++11 makes that
// first construction thread-safe.
LastHelperState& last_helper_state() {
  static LastHelperState last;
  return last;
}

namespace {

// Calls f only when it is set, so an empty std::function hook is a no-op instead of throwing
// std::bad_function_call.
template <class F, class... A>
void call(const F& f, A&&... a) {
  if (f) f(std::forward<A>(a)...);
}

void on_state(const KeeperEventHost& host, LastHelperState& last) {
  // Without a snapshot hook the state is a default-built HelperState.
  HelperState snapshot = host.helper_state_snapshot ? host.helper_state_snapshot() : HelperState{};
  {
    // The lock spans the compare with last.state and its update, and note_problem and log are
    // called while it is held; the hooks after this block run unlocked.
    std::lock_guard lock(last.mu);
    // Only a move into "failed" notes a problem: two "failed" events in a row note it once, and
    // "failed" after another state notes it again.
    if (snapshot.state == "failed" && last.state != "failed")
      call(host.note_problem, "The app's helper failed", "helper", snapshot.detail.value_or(""));
    if (snapshot.state != last.state)
      call(host.log, "helper: " + snapshot.state +
                         (snapshot.detail ? " (" + *snapshot.detail + ")" : std::string()));
    // Stored on every event, changed or not, so the next event compares against this one.
    last.state = snapshot.state;
  }
  // The tray refresh and the emit run for every keeper event, even when the state word did not
  // change.
  call(host.refresh_tray);
  call(host.emit_helper, helper_state_to_value(snapshot));
  if (snapshot.state == "busy") {
    // An empty takeover_shown or keep_service hook counts as false. Once show_takeover has put the
    // takeover screen up, a second "busy" finds it shown and does nothing more.
    bool shown = host.takeover_shown && host.takeover_shown();
    if (!shown && !(host.keep_service && host.keep_service())) {
      // A busy_pid of 4242 gives ", pid 4242", so the log reads "(terminal, pid 4242)"; with no
      // pid it reads "(terminal)".
      std::string pid = snapshot.busy_pid ? ", pid " + std::to_string(*snapshot.busy_pid) : "";
      call(host.log, "takeover: another helper already runs here (terminal" + pid +
                         "): showing dialog C");
      call(host.show_takeover);
    }
  }
  if (snapshot.state == "running") {
    // Written on every "running" event, not only on the change into it.
    call(host.write_app_json);
    if (host.takeover_shown && host.takeover_shown()) {
      call(host.log, std::string("takeover: the app's helper runs now"));
      call(host.go_to_server);
    }
  }
  // These two run last, after every keeper event, with the same snapshot that the steps above
  // used.
  call(host.maybe_install_update, snapshot);
  call(host.check_follow_on_state, snapshot);
}

}  // namespace

void on_keeper_event(const Json& event, const KeeperEventHost& host, LastHelperState& last) {
  // Anything that is not an object, or has no string "event" field, is dropped without any call.
  if (!event.is_object()) return;
  auto name = event.find("event");
  if (name == event.end() || !name->is_string()) return;
  const auto& what = name->get_ref<const std::string&>();
  if (what == "open") {
    auto path = event.find("path");
    // A missing hook or a missing or non-string path drops the event, so open_server_path only
    // ever sees a path that server_path_of returned.
    if (path == event.end() || !path->is_string() || !host.server_path_of) return;
    if (auto safe = host.server_path_of(path->get_ref<const std::string&>()))
      call(host.open_server_path, *safe);
    return;
  }
  // Any other event name is ignored.
  if (what == "keeper") on_state(host, last);
}

}  // namespace tolvey
