#include "shell/tray.h"

#include "shell/quit.h"
#include "shell/windows.h"

namespace tolvey {

namespace {

platform::Menu build_tray_menu() {
  return {platform::MenuItem::plain("open", "Open Tolvey"), platform::MenuItem::separator(),
          platform::MenuItem::plain("quit", "Quit Tolvey")};
}

}  // namespace

void create_tray(AppState& state) {
  platform::TrayOptions o;
  o.id = "main";
  o.tooltip = "Tolvey";
  o.menu = build_tray_menu();
  std::weak_ptr<AppState> weak = state.weak_from_this();
  o.on_menu = [weak](const std::string& id) {
    if (auto s = weak.lock()) on_tray_menu_event(*s, id);
  };
  o.on_click = [weak] {
    if (auto s = weak.lock()) focus_main_window(*s);
  };
  if (auto made = state.app.create_tray(std::move(o)); !made.ok()) state.log("tray: " + made.error());
}

void refresh_tray(AppState& state) {
  if (auto tray = state.app.tray("main")) tray->set_menu(build_tray_menu());
}

void on_tray_menu_event(AppState& state, const std::string& id) {
  if (id == "open") focus_main_window(state);
  if (id == "quit") quit_app_now(state);
}

}  // namespace tolvey
