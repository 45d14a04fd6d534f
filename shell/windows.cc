#include "shell/windows.h"

#include <cmath>

#include "common/system.h"
#include "common/url.h"
#include "server/address.h"
#include "shell/app_bar.h"
#include "shell/page_watch.h"
#include "shell/prefs.h"
#include "shell/reach.h"
#include "shell/voice_commands.h"

namespace tolvey {

namespace {

using platform::Point;
using platform::Size;
using platform::Window;
using platform::WindowEvent;
using platform::WindowOptions;

constexpr Size kMainSize{1200, 800}, kMainMin{480, 360};
constexpr Size kMetersSize{420, 640}, kMetersMin{300, 240};

// A saved place is used only when part of the window's top edge still lies on
// a monitor; a monitor that went away would leave the window out of reach.
bool on_some_monitor(AppState& state, const Frame& f) {
  auto monitors = state.app.monitors();
  if (!monitors.ok() || monitors->empty()) return true;
  for (const auto& m : *monitors) {
    const double s = m.scale > 0 ? m.scale : 1;
    const double mx = m.bounds.position.x / s, my = m.bounds.position.y / s;
    const double mw = m.bounds.size.width / s, mh = m.bounds.size.height / s;
    const bool x_overlap = f.x < mx + mw && f.x + std::max(f.width, 1.0) > mx;
    const bool y_overlap = f.y < my + mh && f.y + 40 > my;
    if (x_overlap && y_overlap) return true;
  }
  return false;
}

void remove_bar_window(AppState& state, const std::string& label) {
  state.own_bar_windows.with([&](auto& set) { set.erase(label); });
}

WindowOptions window_builder(AppState& state, std::string label, std::string first_page) {
  WindowOptions o;
  o.init_script = page_init_script();
  o.label = std::move(label);
  o.url = std::move(first_page);
  o.title = "Tolvey";
  o.visible = false;
  o.focused = false;
  o.decorations = false;
  std::weak_ptr<AppState> weak = state.weak_from_this();
  o.on_navigation = [weak](const std::string& url) {
    auto s = weak.lock();
    return s && on_navigation(*s, url);
  };
  o.on_new_window = [weak](const std::string& url) {
    if (auto s = weak.lock()) on_new_window(*s, url);
  };
  return o;
}

void prepare_new_window(const Window& w) {
  w.set_decorations(false);
  w.set_shadow(true);
}

void main_window_event(std::weak_ptr<AppState> weak, const Window& w, WindowEvent& e) {
  auto state = weak.lock();
  if (!state) return;
  if (e.kind == WindowEvent::Kind::kLoadFinished) {
    on_page_load(*state, w.label(), e.url);
  } else if (e.kind == WindowEvent::Kind::kFocusChanged) {
    state->events.emit_to("main", "tolvey:focus", e.focused);
  } else if (e.kind == WindowEvent::Kind::kCloseRequested) {
    if (state->quitting.load()) return;
    e.prevent_close = true;
    save_window_frames(*state);
    w.hide();
  }
}

void meters_window_event(std::weak_ptr<AppState> weak, const Window& w, WindowEvent& e) {
  auto state = weak.lock();
  if (!state) return;
  if (e.kind == WindowEvent::Kind::kLoadFinished) on_page_load(*state, w.label(), e.url);
  if (e.kind != WindowEvent::Kind::kCloseRequested) return;
  save_window_frames(*state);
  remove_bar_window(*state, "meters");
  state->page_watch.forget("meters");
  end_window_dictation(*state, "meters");
  if (!state->quitting.load()) update_prefs(state->prefs_path, [](Prefs& p) { p.meters.open = false; });
}

std::optional<Frame> frame_of(AppState& state, std::string_view label) {
  auto w = state.app.window(label);
  if (!w) return std::nullopt;
  auto st = w->state();
  if (!st.ok() || st->scale <= 0) return std::nullopt;
  const double s = st->scale;
  return Frame{st->outer_position.x / s, st->outer_position.y / s, st->inner_size.width / s,
               st->inner_size.height / s};
}

}  // namespace

std::string page_init_script() {
  Json init = Json::object();  // keys in byte order
  init["app"] = "Tolvey";
  init["bar"] = Json{{"buttons", "ours-right"}, {"inset", 0}};
  init["system"] = std::string(kSystemName);
  init["waitMs"] = 2000;
  return "window.__TOLVEY_APP__ = Object.freeze(" + dump_json(init) + ");\n" + std::string(app_bar_script());
}

Placement main_placement(const std::optional<Frame>& saved) {
  // NaN fails both comparisons, so a frame with a NaN side is not used.
  if (saved && saved->width >= kMainMin.width && saved->height >= kMainMin.height)
    return {{saved->width, saved->height}, Point{saved->x, saved->y}, false};
  return {kMainSize, std::nullopt, true};
}

Placement meters_placement(const std::optional<Frame>& saved) {
  if (!saved) return {kMetersSize, std::nullopt, false};
  const double w = saved->width >= kMetersMin.width ? saved->width : kMetersMin.width;
  const double h = saved->height >= kMetersMin.height ? saved->height : kMetersMin.height;
  return {{w, h}, Point{saved->x, saved->y}, false};
}

std::optional<Window> ensure_main_window(AppState& state) {
  if (auto w = state.app.window("main")) return w;
  const Prefs prefs = load_prefs(state.prefs_path);
  std::optional<Frame> saved = prefs.main_frame;
  if (saved && !on_some_monitor(state, *saved)) saved.reset();
  const Placement p = main_placement(saved);
  WindowOptions o = window_builder(state, "main", state.app.local_url(kOwnScreensPath));
  o.inner_size = p.inner;
  o.min_inner_size = kMainMin;
  o.position = p.position;
  o.centred = p.centred;
  std::weak_ptr<AppState> weak = state.weak_from_this();
  o.on_event = [weak](const Window& w, WindowEvent& e) { main_window_event(weak, w, e); };
  auto made = state.app.create_window(std::move(o));
  if (!made.ok()) {
    state.log("windows: main: " + made.error());
    return std::nullopt;
  }
  prepare_new_window(*made);
  watch_begin(state, "main", kWatchWindowMade);
  if (!state.hidden) made->show();
  return *made;
}

void focus_main_window(AppState& state) {
  if (auto w = ensure_main_window(state)) {
    w->unminimize();
    w->show();
    w->focus();
  }
}

void show_meters_window(AppState& state) {
  if (auto w = state.app.window("meters")) {
    w->unminimize();
    w->show();
    w->focus();
    return;
  }
  const auto server = state.server_address();
  if (!server) return;
  const auto url = parse_url(*server + "/meters");
  if (!url) return;
  create_meters_window(state, url->href());
}

void create_meters_window(AppState& state, const std::string& address) {
  const Prefs prefs = load_prefs(state.prefs_path);
  Placement p = meters_placement(prefs.meters.frame);
  if (prefs.meters.frame && !on_some_monitor(state, *prefs.meters.frame)) p.position.reset();
  WindowOptions o = window_builder(state, "meters", address);
  o.inner_size = p.inner;
  o.min_inner_size = kMetersMin;
  o.position = p.position;
  o.always_on_top = prefs.meters.pinned;
  std::weak_ptr<AppState> weak = state.weak_from_this();
  o.on_event = [weak](const Window& w, WindowEvent& e) { meters_window_event(weak, w, e); };
  auto made = state.app.create_window(std::move(o));
  if (!made.ok()) {
    state.log("windows: meters: " + made.error());
    return;
  }
  prepare_new_window(*made);
  watch_begin(state, "meters", kWatchWindowMade);
  update_prefs(state.prefs_path, [](Prefs& p) { p.meters.open = true; });
  made->show();
  made->focus();
}

void pin_meters_window(AppState& state, bool pinned) {
  update_prefs(state.prefs_path, [&](Prefs& p) { p.meters.pinned = pinned; });
  if (auto w = state.app.window("meters")) w->set_always_on_top(pinned);
}

void save_window_frames(AppState& state) {
  const auto main = frame_of(state, "main");
  const auto meters = frame_of(state, "meters");
  update_prefs(state.prefs_path, [&](Prefs& p) {
    if (main) p.main_frame = main;
    if (meters) p.meters.frame = meters;
  });
}

void show_server_page(AppState& state, const std::optional<std::string>& path) {
  const auto server = state.server_address();
  if (!server) return;
  const auto url = parse_url(*server + path.value_or("/"));
  if (!url) return;
  state.set_screen(screens::Server{});
  auto w = ensure_main_window(state);
  if (!w) return;
  if (!path) {
    auto current = w->url();
    if (current.ok() && origin_of(*current, *server)) return;
  }
  remove_bar_window(state, "main");
  watch_begin(state, "main", kWatchServerPage);
  w->navigate(url->href());
}

void show_own_screens(AppState& state) {
  auto w = ensure_main_window(state);
  if (!w) return;
  auto current = w->url();
  if (current.ok() && is_own_screens_url(state, *current)) return;
  remove_bar_window(state, "main");
  watch_begin(state, "main", kWatchOwnScreens);
  w->navigate(state.app.local_url(kOwnScreensPath));
}

bool is_own_screens_url(const AppState& state, std::string_view url) { return state.app.is_local_url(url); }

bool on_navigation(AppState& state, const std::string& url) {
  if (is_own_screens_url(state, url)) return true;
  const auto parsed = parse_url(url);
  if (parsed && parsed->scheme == "about") return true;
  const auto server = state.server_address();
  if (!server) {
    open_external(state, url);
    return false;
  }
  if (parsed && origin_of(*parsed, *server)) return true;
  const auto api = state.server_file.with([](const std::optional<ServerFile>& f) -> std::optional<std::string> {
    if (!f) return std::nullopt;
    auto a = normalise_address(f->api);
    return a.ok() ? std::optional(std::move(a).value()) : std::nullopt;
  });
  if (parsed && api && origin_of(*parsed, *api)) return true;
  open_external(state, url);
  return false;
}

void on_new_window(AppState& state, const std::string& url) {
  const auto server = state.server_address();
  const auto parsed = parse_url(url);
  if (server && parsed && origin_of(*parsed, *server)) {
    const std::string path = parsed->pathname();
    if (path == "/meters") {
      show_meters_window(state);
    } else {
      open_server_path(state, parsed->query ? path + "?" + *parsed->query : path);
    }
    return;
  }
  open_external(state, url);
}

void open_external(AppState& state, const std::string& url) {
  const auto parsed = parse_url(url);
  const std::string scheme = parsed ? parsed->scheme : "";
  if (scheme == "http" || scheme == "https" || scheme == "mailto") {
    (void)state.app.open_url(url);
    return;
  }
  state.log("windows: refused to open " + url);
}

}  // namespace tolvey
