#include "shell/tray.h"

#include "shell/app_update.h"
#include "shell/prefs.h"
#include "shell/quit.h"
#include "shell/reach.h"
#include "shell/windows.h"
#include "stamp/build_stamp.h"

namespace tolvey {

namespace {

using platform::MenuItem;

constexpr const char* kProduct = "Tolvey";
constexpr const char* kComputer = "this PC";

std::string with_capital(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

std::string tooltip(std::uint32_t need, const HelperState& helper, bool keep_service) {
  if (need > 0) return std::string(kProduct) + ": " + std::to_string(need) + " need you";
  if (helper.state != "running")
    return std::string(kProduct) + ": " + tray_status_texts(0, helper, keep_service).second;
  return kProduct;
}

void refresh_now(AppState& state) {
  auto tray = state.app.tray("main");
  if (!tray) return;
  tray->set_menu(build_tray_menu(state));
  const std::uint32_t need = state.need_count.load();
  const HelperState helper = helper_state_snapshot(state);
  tray->set_tooltip(tooltip(need, helper, load_prefs(state.prefs_path).keep_service));
}

void ask_before_quitting(AppState& state, std::uint32_t working) {
  std::weak_ptr<AppState> weak = state.weak_from_this();
  state.app.show_message(tray_quit_question(working), [weak](std::optional<std::string> button) {
    if (auto s = weak.lock()) quit_dialog_answer(*s, button);
  });
}

}  // namespace

std::pair<std::optional<std::string>, std::string> tray_status_texts(std::uint32_t need_count,
                                                                      const HelperState& helper, bool keep_service) {
  std::optional<std::string> need;
  if (need_count == 1) {
    need = "1 thing needs you";
  } else if (need_count > 1) {
    need = std::to_string(need_count) + " things need you";
  }
  const std::string pc = kComputer;
  const std::string& st = helper.state;
  std::string line;
  if (keep_service) {
    line = "Agents on " + pc + " are run by the background service";
  } else if (st == "running") {
    line = helper.working == 0   ? "No agents working on " + pc
           : helper.working == 1 ? "1 agent working on " + pc
                                 : std::to_string(helper.working) + " agents working on " + pc;
  } else if (st == "busy") {
    line = "Another helper runs " + pc;
  } else if (st == "held") {
    line = "No agents start on " + pc + ": the app's helper is older than your server's";
  } else if (st == "stopped") {
    line = "No new agents start on " + pc;
  } else if (st == "starting") {
    line = "Starting…";
  } else if (st == "signed-out") {
    line = with_capital(pc) + " is not one of your computers yet";
  } else {
    line = "Agents can't start on " + pc + " right now";
  }
  return {std::move(need), std::move(line)};
}

std::vector<std::string> tray_version_lines(const FollowState& follow) {
  std::vector<std::string> lines{std::string(kProduct) + " " + follow.app};
  if (const auto& helper = follow.running ? follow.running : follow.would_run) lines.push_back("Helper " + *helper);
  if (follow.note) {
    lines.push_back(*follow.note);
  } else if (follow.getting) {
    lines.push_back("Getting your server's helper…");
  } else if (follow.behind) {
    lines.push_back(follow.expected ? "Your server runs helper " + *follow.expected : "Your server runs a newer helper");
  }
  return lines;
}

platform::MessageDialog tray_quit_question(std::uint32_t working) {
  platform::MessageDialog d;
  d.kind = platform::MessageDialog::Kind::kInfo;
  d.title = std::string("Quit ") + kProduct + "?";
  d.message = std::string("No new agents will start on ") + kComputer + " until you open it again. " +
              (working == 1 ? std::string("The 1 working now will finish its turn.")
                            : "The " + std::to_string(working) + " working now will finish their turn.");
  d.buttons = {"Quit", "Cancel"};
  return d;
}

platform::Menu build_tray_menu(AppState& state) {
  const std::uint32_t need = state.need_count.load();
  const HelperState helper = helper_state_snapshot(state);
  const Prefs prefs = load_prefs(state.prefs_path);
  const auto [need_text, status] = tray_status_texts(need, helper, prefs.keep_service);
  const bool server = state.server_address().has_value();
  const auto autostart = state.app.autostart().is_enabled();
  const std::string update = update_menu_label(state);
  const FollowState follow = follow_state(follow_store(), stamp_label(state.app_version),
                                          [&state] { return helper_state_snapshot(state).build; });

  platform::Menu menu;
  if (need_text) menu.push_back(MenuItem::plain("need", *need_text));
  menu.push_back(MenuItem::plain("state", status, false));
  menu.push_back(MenuItem::separator());
  menu.push_back(MenuItem::plain("open", std::string("Open ") + kProduct));
  menu.push_back(MenuItem::plain("stop", "Stop this computer…", server));
  menu.push_back(MenuItem::separator());
  menu.push_back(MenuItem::check("autostart", "Start at log-in", autostart.ok() && *autostart));
  menu.push_back(MenuItem::plain("update", update));
  menu.push_back(MenuItem::plain("server", "Change server…"));
  menu.push_back(MenuItem::separator());
  const auto lines = tray_version_lines(follow);
  for (std::size_t i = 0; i < lines.size(); ++i)
    menu.push_back(MenuItem::plain("build" + std::to_string(i), lines[i], false));
  menu.push_back(MenuItem::plain("quit", std::string("Quit ") + kProduct));
  return menu;
}

void create_tray(AppState& state) {
  platform::TrayOptions o;
  o.id = "main";
  o.tooltip = kProduct;
  o.menu = build_tray_menu(state);
  o.icon_png = std::string(tray_icon_png());
  std::weak_ptr<AppState> weak = state.weak_from_this();
  o.on_menu = [weak](const std::string& id) {
    if (auto s = weak.lock()) on_tray_menu_event(*s, id);
  };
  o.on_click = [weak] {
    if (auto s = weak.lock()) focus_main_window(*s);
  };
  // A tray host that is missing, or leaves, is the desktop's matter: the
  // program runs on and the icon shows once a host takes it.
  o.on_trouble = [weak](const std::string& text) {
    if (auto s = weak.lock()) s->log("tray: " + text);
  };
  if (auto made = state.app.create_tray(std::move(o)); !made.ok()) state.log("tray: " + made.error());
}

void refresh_tray(AppState& state) {
  std::weak_ptr<AppState> weak = state.weak_from_this();
  state.app.run_on_main([weak] {
    if (auto s = weak.lock()) refresh_now(*s);
  });
}

void on_tray_menu_event(AppState& state, const std::string& id) {
  if (id == "open") {
    focus_main_window(state);
  } else if (id == "need") {
    open_server_path(state, "/");
  } else if (id == "stop") {
    focus_main_window(state);
    state.events.emit_to("main", "tolvey:stop", Json::object());
  } else if (id == "autostart") {
    auto& autostart = state.app.autostart();
    const auto on = autostart.is_enabled();
    (void)(on.ok() && *on ? autostart.disable() : autostart.enable());
    refresh_tray(state);
  } else if (id == "update") {
    spawn_update_task(state);
  } else if (id == "server") {
    state.set_screen(screens::Where{state.server_address(), std::nullopt, true});
    show_own_screens(state);
    focus_main_window(state);
  } else if (id == "quit") {
    const std::uint32_t working = helper_state_snapshot(state).working;
    if (working == 0) {
      quit_app_now(state);
    } else {
      ask_before_quitting(state, working);
    }
  }
}

}  // namespace tolvey
