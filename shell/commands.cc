#include "shell/commands.h"

#include <algorithm>
#include <array>
#include <system_error>
#include <thread>

#include "common/system.h"
#include "common/utf8.h"
#include "follow/ensure_helper.h"
#include "follow/follow_memory.h"
#include "server/address.h"
#include "server/keeper.h"
#include "server/probe.h"
#include "stamp/build_stamp.h"
#include "shell/app_update.h"
#include "shell/follow_host.h"
#include "shell/links.h"
#include "shell/page_commands.h"
#include "shell/page_watch.h"
#include "shell/prefs.h"
#include "shell/quit.h"
#include "shell/reach.h"
#include "shell/takeover.h"
#include "shell/tray.h"
#include "shell/voice_commands.h"
#include "shell/windows.h"

namespace tolvey {

namespace {

using platform::Call;
using Reply = Result<Json>;

const char* const kNotOwnScreens = "Only the app's own screens may ask this.";

// On the main thread, or on the pool for work that may block (files, the
// helper, the network, the microphone).
enum class Runs { main, pool };
enum class Caller { own_screens, server_page, either };

enum class Arg { text, boolean, u32, opt_text, opt_bool };

struct ArgSpec {
  std::string_view key;  // empty: no more arguments
  Arg kind = Arg::text;
};

struct Command {
  std::string_view name;
  Caller caller;
  Runs runs;
  Reply (*handler)(AppState&, Call&);
  std::array<ArgSpec, 5> args{};  // in the order they are read
};

template <class T>
Status status_of(Result<T> r) {
  if (r.ok()) return {};
  return std::move(r).take_error();
}

// Arguments are read before the caller check and the handler: a call with a
// missing or ill-typed argument fails with its text and changes nothing.
Status read_args(const Command& command, const Call& call) {
  for (const ArgSpec& a : command.args) {
    if (a.key.empty()) break;
    Status s;
    switch (a.kind) {
      case Arg::text: s = status_of(platform::arg_text(call, a.key)); break;
      case Arg::boolean: s = status_of(platform::arg_bool(call, a.key)); break;
      case Arg::u32: s = status_of(platform::arg_u32(call, a.key)); break;
      case Arg::opt_text: s = status_of(platform::arg_opt_text(call, a.key)); break;
      case Arg::opt_bool: s = status_of(platform::arg_opt_bool(call, a.key)); break;
    }
    if (!s.ok()) return s;
  }
  return {};
}

// --- own screens -----------------------------------------------------------

Reply cmd_change_server(AppState& s, Call&) {
  s.set_screen(screens::Where{s.server_address(), std::nullopt, true});
  return Json(nullptr);
}

Reply cmd_confirm_link(AppState& s, Call& call) {
  auto yes = platform::arg_bool(call, "yes");
  if (!yes.ok()) return std::move(yes).take_error();
  confirm_link(s, *yes);
  return Json(nullptr);
}

Reply cmd_connect_server(AppState& s, Call& call) {
  auto typed = platform::arg_text(call, "address");
  if (!typed.ok()) return std::move(typed).take_error();
  auto address = check_typed_address(*typed);
  if (!address.ok()) return std::move(address).take_error();
  change_server_restart(s, *address, std::nullopt);
  return Json(nullptr);
}

Reply cmd_quit_app(AppState& s, Call&) {
  quit_app_now(s);
  return Json(nullptr);
}

Reply cmd_screen_state(AppState& s, Call&) { return screen_json(s.screen.current()); }

Reply cmd_takeover_keep(AppState& s, Call&) {
  s.log("takeover: the person kept the other helper; the app runs no helper");
  update_prefs(s.prefs_path, [](Prefs& p) { p.keep_service = true; });
  remove_app_json(s.helper_home);
  try {
    std::thread([ref = s.shared_from_this()] {
      stop_keeper(ref->keeper);
      refresh_tray(*ref);
    }).detach();
  } catch (const std::system_error& e) {
    // The choice is saved; the helper runs on until quit stops it.
    s.log(std::string("takeover: could not stop the app's helper: ") + e.what());
  }
  go_to_server(s);
  return Json(nullptr);
}

Reply cmd_try_again(AppState& s, Call&) {
  const Screen screen = s.screen.current();
  if (const auto* takeover = std::get_if<screens::Takeover>(&screen)) {
    // The helper is brought to the server's build first; the retry's outcome
    // is not the command's (the screen moves on when the helper runs).
    if (Status ready = ensure_current_helper(follow_host(s)); !ready) {
      s.set_screen(screens::Takeover{takeover->kind, takeover->system, ready.error()});
      return fail(ready.error());
    }
    if (KeeperHandle k = s.keeper.get()) (void)ask_helper(k, Json{{"cmd", "retry"}}, std::chrono::seconds(5));
    return Json(nullptr);
  }
  if (const auto server = s.server_address()) reach_server(s.shared_from_this(), *server, std::nullopt);
  return Json(nullptr);
}

// --- either -------------------------------------------------------------

Reply cmd_app_info(AppState& s, Call& call) { return app_info(s, call.origin.label); }

// --- server page ----------------------------------------------------------

Reply cmd_bar_ready(AppState& s, Call& call) {
  const std::string& label = call.origin.label;
  s.own_bar_windows.with([&](auto& set) { set.insert(label); });
  if (label == "main") {
    // Sent under the lock: a path stored meanwhile comes after this one.
    s.pending_open.with([&](std::optional<std::string>& path) {
      if (!path) return;
      s.events.emit_to("main", "tolvey:open", Json{{"path", *path}});
      path.reset();
    });
  }
  return Json(nullptr);
}

Reply cmd_bar_gone(AppState& s, Call& call) {
  s.own_bar_windows.with([&](auto& set) { set.erase(call.origin.label); });
  return Json(nullptr);
}

Reply cmd_helper_note_seen(AppState& s, Call&) {
  follow_store().update([](FollowMemory& m) { m.pending_note.reset(); });
  s.events.emit_all("tolvey:follow", follow_state_json(s));
  refresh_tray(s);
  return Json(nullptr);
}

Reply cmd_log_page_error(AppState& s, Call& call) {
  auto text = platform::arg_text(call, "text");
  if (!text.ok()) return std::move(text).take_error();
  s.log("page error (" + call.origin.label + "): " + blank_controls(cut_chars(*text, 2000)));
  return Json(nullptr);
}

Reply cmd_meters_pin(AppState& s, Call& call) {
  auto pinned = platform::arg_bool(call, "pinned");
  if (!pinned.ok()) return std::move(pinned).take_error();
  pin_meters_window(s, *pinned);
  return Json(*pinned);
}

Reply cmd_open_in_main(AppState& s, Call& call) {
  auto path = platform::arg_text(call, "path");
  if (!path.ok()) return std::move(path).take_error();
  const auto safe = server_path_of(*path);
  if (!safe) return fail("Only a path inside Tolvey.");
  open_server_path(s, *safe);
  return Json(nullptr);
}

Reply cmd_open_meters_window(AppState& s, Call&) {
  show_meters_window(s);
  return Json(nullptr);
}

Reply cmd_set_count(AppState& s, Call& call) {
  auto count = platform::arg_u32(call, "count");
  if (!count.ok()) return std::move(count).take_error();
  if (call.origin.label != "main") return Json(nullptr);
  s.need_count.exchange(std::min<std::uint32_t>(*count, 9999));
  refresh_tray(s);
  if (auto w = s.app.window("main"))
    w->set_badge_count(*count == 0 ? std::nullopt : std::optional<std::int64_t>(*count));
  return Json(nullptr);
}

Reply cmd_take_problems(AppState& s, Call& call) {
  if (call.origin.label != "main") return Json::array();
  return s.problems.take();
}

Reply cmd_which_computer(AppState& s, Call&) {
  const auto c = this_computer(s);
  return c ? computer_to_value(*c) : Json(nullptr);
}

// The program's 36 commands, by name.
constexpr Command kCommands[] = {
    {"add_computer_start", Caller::server_page, Runs::pool, cmd_add_computer_start, {{{"name", Arg::opt_text}}}},
    {"add_computer_wait", Caller::server_page, Runs::pool, cmd_add_computer_wait},
    {"app_info", Caller::either, Runs::main, cmd_app_info},
    {"bar_gone", Caller::server_page, Runs::main, cmd_bar_gone},
    {"bar_ready", Caller::server_page, Runs::main, cmd_bar_ready},
    {"change_server", Caller::own_screens, Runs::main, cmd_change_server},
    {"confirm_link", Caller::own_screens, Runs::main, cmd_confirm_link, {{{"yes", Arg::boolean}}}},
    {"connect_server", Caller::own_screens, Runs::pool, cmd_connect_server, {{{"address", Arg::text}}}},
    {"helper_note_seen", Caller::server_page, Runs::main, cmd_helper_note_seen},
    {"log_page_error", Caller::server_page, Runs::main, cmd_log_page_error, {{{"text", Arg::text}}}},
    {"meters_pin", Caller::server_page, Runs::main, cmd_meters_pin, {{{"pinned", Arg::boolean}}}},
    {"open_in_main", Caller::server_page, Runs::main, cmd_open_in_main, {{{"path", Arg::text}}}},
    {"open_meters_window", Caller::server_page, Runs::main, cmd_open_meters_window},
    {"quit_app", Caller::own_screens, Runs::main, cmd_quit_app},
    {"report_build", Caller::server_page, Runs::main, report_build, {{{"build", Arg::text}}}},
    {"screen_state", Caller::own_screens, Runs::main, cmd_screen_state},
    {"set_count", Caller::server_page, Runs::main, cmd_set_count, {{{"count", Arg::u32}}}},
    {"take_problems", Caller::server_page, Runs::main, cmd_take_problems},
    {"takeover_accept", Caller::own_screens, Runs::pool, takeover_accept},
    {"takeover_keep", Caller::own_screens, Runs::main, cmd_takeover_keep},
    {"trust_folder", Caller::server_page, Runs::pool, cmd_trust_folder, {{{"key", Arg::text}}}},
    {"try_again", Caller::own_screens, Runs::pool, cmd_try_again},
    {"update_later", Caller::either, Runs::main, cmd_update_later},
    {"update_restart", Caller::either, Runs::main, cmd_update_restart},
    {"update_retry", Caller::either, Runs::main, cmd_update_retry},
    {"update_state", Caller::either, Runs::main, cmd_update_state},
    {"voice_cancel", Caller::server_page, Runs::pool, cmd_voice_cancel, {{{"session", Arg::u32}}}},
    {"voice_download", Caller::server_page, Runs::pool, cmd_voice_download, {{{"model", Arg::text}}}},
    {"voice_download_cancel", Caller::server_page, Runs::main, cmd_voice_download_cancel},
    {"voice_microphones", Caller::server_page, Runs::pool, cmd_voice_microphones},
    {"voice_open_settings", Caller::server_page, Runs::main, cmd_voice_open_settings, {{{"code", Arg::text}}}},
    {"voice_set", Caller::server_page, Runs::pool, cmd_voice_set,
     {{{"on", Arg::opt_bool}, {"key", Arg::opt_text}, {"mode", Arg::opt_text}, {"model", Arg::opt_text},
       {"mic", Arg::opt_text}}}},
    {"voice_start", Caller::server_page, Runs::pool, cmd_voice_start},
    {"voice_status", Caller::server_page, Runs::pool, cmd_voice_status},
    {"voice_stop", Caller::server_page, Runs::pool, cmd_voice_stop, {{{"session", Arg::u32}}}},
    {"which_computer", Caller::server_page, Runs::main, cmd_which_computer},
};

Reply run_command(AppState& s, const Command& command, Call& call) {
  if (Status args = read_args(command, call); !args.ok()) return std::move(args).take_error();
  Status allowed = command.caller == Caller::own_screens   ? check_own_screen(s, call.origin)
                   : command.caller == Caller::server_page ? check_server_page(s, call.origin)
                                                           : check_either(s, call.origin);
  if (!allowed.ok()) return std::move(allowed).take_error();
  return command.handler(s, call);
}

}  // namespace

Status check_own_screen(const AppState& state, const platform::CallOrigin& caller) {
  if (caller.url.empty()) return fail("The page's address could not be read.");
  if (!caller.local || caller.label != "main" || !state.app.is_local_url(caller.url)) return fail(kNotOwnScreens);
  return {};
}

Status check_server_page(const AppState& state, const platform::CallOrigin& caller) {
  if (caller.label != "main" && caller.label != "meters") return fail("Not from Tolvey's window.");
  const auto server = state.server_address();
  if (!server) return fail("No server is chosen.");
  if (caller.url.empty()) return fail("The page's address could not be read.");
  if (!origin_of(caller.url, *server)) return fail("Only your Tolvey's own page may ask this.");
  return {};
}

Status check_either(const AppState& state, const platform::CallOrigin& caller) {
  if (check_server_page(state, caller).ok()) return {};
  if (check_own_screen(state, caller).ok()) return {};
  return fail(kNotOwnScreens);
}

Json follow_state_json(AppState& s) {
  const FollowState f = follow_state(follow_store(), stamp_label(s.app_version),
                                     [&s] { return helper_state_snapshot(s).build; });
  return write_follow_state(f);
}

Json app_info(AppState& s, const std::string& window) {
  const auto computer = this_computer(s);
  const auto server = s.server_address();
  Json info = Json::object();
  info["app"] = "Tolvey";
  info["version"] = s.app_version;
  info["build"] = stamp_label(s.app_version);
  info["follow"] = follow_state_json(s);
  info["system"] = std::string(kSystemName);
  info["dev"] = false;
  info["window"] = window;
  info["computer"] = computer ? computer_to_value(*computer) : Json(nullptr);
  info["helper"] = helper_state_to_value(helper_state_snapshot(s));
  info["bar"] = Json{{"buttons", "ours-right"}, {"inset", 0}};
  info["server"] = server ? Json(*server) : Json(nullptr);
  return info;
}

bool invoke_handler(const AppRef& state, Call& call) {
  const auto* command = std::find_if(std::begin(kCommands), std::end(kCommands),
                                     [&](const Command& c) { return c.name == call.command; });
  if (command == std::end(kCommands)) return false;
  if (command->runs == Runs::main) {
    call.reply.answer(run_command(*state, *command, call));
    return true;
  }
  auto job = [state, command, call]() mutable { call.reply.answer(run_command(*state, *command, call)); };
  state->app.tasks().spawn_blocking(std::move(job));
  return true;
}

}  // namespace tolvey
