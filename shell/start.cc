#include "shell/start.h"

#include "common/system.h"
#include "config/capabilities.h"
#include "follow/app_install.h"
#include "follow/follow_memory.h"
#include "follow/follow_switch.h"
#include "follow/launch_plan.h"
#include "server/address.h"
#include "stamp/build_stamp.h"
#include "shell/app_update.h"
#include "shell/commands.h"
#include "shell/follow_host.h"
#include "shell/home_files.h"
#include "shell/links.h"
#include "shell/page_watch.h"
#include "shell/prefs.h"
#include "shell/reach.h"
#include "shell/tray.h"
#include "shell/windows.h"

namespace tolvey {

void start_app(AppState& state, const std::optional<std::string>& pending_link) {
  const Prefs prefs = load_prefs(state.prefs_path);
  // This copy runs: the one an update put aside may go.
  finish_app_install(state.app.paths().exe);
  write_app_installed_json(state.helper_home, app_identity(state));

  std::optional<std::string> server = prefs.server;
  if (server) {
    state.log("start: server " + *server + " (the app's setting)");
  } else if ((server = read_config_json(state.helper_home))) {
    update_prefs(state.prefs_path, [&](Prefs& p) { p.server = server; });
    state.log("start: server " + *server + " (from the helper's folder)");
  } else {
    state.log("start: no server chosen yet: asking where Tolvey is");
  }

  if (server) {
    allow_server_page(state.permissions, state.server_page_allowed, *server,
                      [&state](std::string_view t) { state.log(t); });
    state.chosen_server.set(*server);
  }

  start_page_watch(state.shared_from_this());
  ensure_main_window(state);
  state.log(std::string("start: main window made") + (state.hidden ? " (hidden: started at log-in)" : ""));

  if (prefs.keep_service) {
    state.log("start: the background service runs the helper (kept on dialog C); the app starts none");
  } else {
    state.log("start: starting the app's helper");
    start_app_keeper(state);
  }

  if (pending_link) {
    open_deep_link(state, *pending_link);
  } else if (!server) {
    state.set_screen(screens::Where{});
  } else {
    reach_server(state.shared_from_this(), *server, std::nullopt);
  }

  if (prefs.meters.open && state.server_address()) show_meters_window(state);
}

void fill_keeper_host(AppState& state) {
  AppState* s = &state;  // the host lives in the app state and dies with it
  KeeperEventHost& h = state.keeper_host;
  h.helper_state_snapshot = [s] { return helper_state_snapshot(*s); };
  h.note_problem = [s](std::string_view what, std::string_view where, std::string_view detail) {
    s->note_problem(what, where, detail);
  };
  h.log = [s](std::string_view t) { s->log(t); };
  h.refresh_tray = [s] { refresh_tray(*s); };
  h.emit_helper = [s](const Json& v) { s->events.emit_all("tolvey:helper", v); };
  h.takeover_shown = [s] { return std::holds_alternative<screens::Takeover>(s->screen.current()); };
  h.keep_service = [s] { return load_prefs(s->prefs_path).keep_service; };
  h.show_takeover = [s] {
    s->set_screen(screens::Takeover{"terminal", std::string(kSystemName), std::nullopt});
    show_own_screens(*s);
  };
  h.write_app_json = [s] { write_app_json(s->helper_home, app_identity(*s)); };
  h.go_to_server = [s] { go_to_server(*s); };
  h.server_path_of = [](std::string_view p) { return server_path_of(p); };
  h.open_server_path = [s](const std::string& p) { open_server_path(*s, p); };
  h.maybe_install_update = [s](const HelperState& helper) { maybe_install_update(*s, helper); };
  h.check_follow_on_state = [s](const HelperState& hs) { check_follow_on_state(follow_host(*s), hs); };
}

void start_app_keeper(AppState& state) {
  KeeperStart k;
  k.home = state.helper_home;
  k.app_version = state.app_version;
  k.app_label = stamp_label(state.app_version);
  if (!state.app.paths().exe.empty()) k.own_program = state.app.paths().exe;
  k.log = [ref = state.weak_from_this()](std::string_view t) {
    if (auto s = ref.lock()) s->log(t);
  };
  k.note_problem = [ref = state.weak_from_this()](std::string_view what, std::string_view where,
                                                   std::string_view detail) {
    if (auto s = ref.lock()) s->note_problem(what, where, detail);
  };
  k.plan_provider = make_launch_plan_provider(follow_store());
  k.on_event = [weak = state.weak_from_this()](const Json& e) {
    if (auto s = weak.lock()) on_keeper_event(e, s->keeper_host);
  };
  k.set_builtin_label = [](const BuiltinHelper& b) { follow_store().set_builtin_label(b); };
  k.server_chosen = state.server_address().has_value();
  k.mark_first_check_ended = [] { follow_store().mark_checked(); };
  start_keeper(state.keeper, k);
}

}  // namespace tolvey
