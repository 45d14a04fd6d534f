/*
 * Drives on_keeper_event through a Host whose hooks each record their call as a string, in order.
 * Each test can then compare the exact sequence of calls that one event produces. Every Host keeps
 * its own LastHelperState instead of the process-wide one, so each Host begins with an empty
 * previous state and the tests do not affect one another.
 */
#include "server/keeper_events.h"

#include <gtest/gtest.h>

namespace tolvey {
namespace {

struct Host {
  HelperState state;
  bool takeover = false;
  bool keep = false;
  std::vector<std::string> calls;
  KeeperEventHost host;
  // Fresh for each Host, so the first event of a test always counts as a change of state.
  LastHelperState last;

  Host() {
    host.helper_state_snapshot = [this] { return state; };
    host.note_problem = [this](auto what, auto where, auto detail) {
      calls.push_back("problem " + std::string(what) + "|" + std::string(where) + "|" +
                      std::string(detail));
    };
    host.log = [this](std::string_view t) { calls.push_back("log " + std::string(t)); };
    host.refresh_tray = [this] { calls.push_back("tray"); };
    host.emit_helper = [this](const Json& s) { calls.push_back("emit " + s["state"].get<std::string>()); };
    host.takeover_shown = [this] { return takeover; };
    host.keep_service = [this] { return keep; };
    // show_takeover and go_to_server flip takeover, so takeover_shown follows the screen the way
    // the app's own hooks would.
    host.show_takeover = [this] { calls.push_back("takeover"); takeover = true; };
    host.write_app_json = [this] { calls.push_back("app.json"); };
    host.go_to_server = [this] { calls.push_back("server"); takeover = false; };
    host.server_path_of = [](std::string_view p) -> std::optional<std::string> {
      // Accepts a path that begins with one slash but not one that begins with "//", so the open
      // test can see both outcomes.
      if (p.starts_with("/") && !p.starts_with("//")) return std::string(p);
      return std::nullopt;
    };
    host.open_server_path = [this](const std::string& p) { calls.push_back("open " + p); };
    host.maybe_install_update = [this](const HelperState&) { calls.push_back("update"); };
    host.check_follow_on_state = [this](const HelperState&) { calls.push_back("follow"); };
  }
  // Sets the state word and detail, clears the record, and sends the keeper_event_value of that
  // state, so the returned list holds only this event's calls.
  std::vector<std::string> event(const std::string& s, std::optional<std::string> detail = {}) {
    state.state = s;
    state.detail = detail;
    calls.clear();
    on_keeper_event(keeper_event_value(state), host, last);
    return calls;
  }
  using V = std::vector<std::string>;
};

TEST(KeeperEventsTest, StateChanges) {
  Host h;
  EXPECT_EQ(h.event("failed", "no copy"),
            (Host::V{"problem The app's helper failed|helper|no copy", "log helper: failed (no copy)",
                     "tray", "emit failed", "update", "follow"}));
  // An unchanged "failed" notes no problem and logs nothing, but the tray, emit, update and follow
  // steps still run.
  EXPECT_EQ(h.event("failed"), (Host::V{"tray", "emit failed", "update", "follow"}));
  EXPECT_EQ(h.event("starting"), (Host::V{"log helper: starting", "tray", "emit starting", "update", "follow"}));
  // Going back to "failed" after "starting" notes the problem again, this time with an empty
  // detail because detail was reset to nullopt.
  EXPECT_EQ(h.event("failed")[0], "problem The app's helper failed|helper|");
  EXPECT_EQ(h.event("running"),
            (Host::V{"log helper: running", "tray", "emit running", "app.json", "update", "follow"}));
  // app.json is written again on every running event.
  EXPECT_EQ(h.event("running"), (Host::V{"tray", "emit running", "app.json", "update", "follow"}));
}

TEST(KeeperEventsTest, BusyShowsTheTakeoverOnce) {
  Host h;
  h.state.busy_pid = 4242;
  auto calls = h.event("busy");
  EXPECT_EQ(calls[3], "log takeover: another helper already runs here (terminal, pid 4242): showing dialog C");
  EXPECT_EQ(calls[4], "takeover");
  // The second "busy" finds takeover already true and the state unchanged, so it brings no log
  // line and no dialog.
  EXPECT_EQ(h.event("busy"), (Host::V{"tray", "emit busy", "update", "follow"}));
  // Running while the takeover screen shows goes to the server.
  EXPECT_EQ(h.event("running"),
            (Host::V{"log helper: running", "tray", "emit running", "app.json",
                     "log takeover: the app's helper runs now", "server", "update", "follow"}));
  Host keep;
  keep.keep = true;
  // With keep_service true the takeover is skipped, which leaves five calls: the state log, tray,
  // emit, update and follow.
  EXPECT_EQ(keep.event("busy").size(), 5u);  // log, tray, emit, update, follow
  Host nopid;
  EXPECT_EQ(nopid.event("busy")[3], "log takeover: another helper already runs here (terminal): showing dialog C");
}

TEST(KeeperEventsTest, OpenAndOtherEvents) {
  Host h;
  on_keeper_event(Json{{"event", "open"}, {"path", "/agents/1"}}, h.host, h.last);
  // Rejected by server_path_of because it begins with "//".
  on_keeper_event(Json{{"event", "open"}, {"path", "//evil.example"}}, h.host, h.last);
  // A number as the path is dropped before server_path_of is asked.
  on_keeper_event(Json{{"event", "open"}, {"path", 3}}, h.host, h.last);
  on_keeper_event(Json{{"event", 3}}, h.host, h.last);
  on_keeper_event(Json{{"event", "other"}}, h.host, h.last);
  // Of the six events sent, only the first produces any call.
  on_keeper_event(Json::array(), h.host, h.last);
  EXPECT_EQ(h.calls, (Host::V{"open /agents/1"}));
}

}  // namespace
}  // namespace tolvey
