#include "platform/fake/fake_app.h"

namespace tolvey::platform::fake {

using json = Json;

// ---- FakeWindow ----

FakeWindow::FakeWindow(WindowOptions o) : options(std::move(o)) {
  state_.visible = options.visible;
  state_.focused = options.focused;
  state_.decorated = options.decorations;
  state_.always_on_top = options.always_on_top;
  state_.title = options.title;
  state_.inner_size = options.inner_size;
  state_.outer_size = options.inner_size;
  if (options.position) {
    state_.outer_position = *options.position;
    state_.inner_position = *options.position;
  }
}

void FakeWindow::show() { calls.push_back("show"); state_.visible = true; }
void FakeWindow::hide() { calls.push_back("hide"); state_.visible = false; }
void FakeWindow::focus() {
  calls.push_back("focus");
  if (state_.visible && !state_.minimized) state_.focused = true;
}
void FakeWindow::minimize() { calls.push_back("minimize"); state_.minimized = true; }
void FakeWindow::unminimize() { calls.push_back("unminimize"); state_.minimized = false; }
void FakeWindow::toggle_maximize() {
  calls.push_back("toggle_maximize");
  state_.maximized = !state_.maximized;
}
void FakeWindow::start_dragging() { calls.push_back("start_dragging"); }
void FakeWindow::set_always_on_top(bool on) {
  calls.push_back(on ? "always_on_top true" : "always_on_top false");
  state_.always_on_top = on;
}
void FakeWindow::set_decorations(bool on) {
  calls.push_back(on ? "decorations true" : "decorations false");
  state_.decorated = on;
}
void FakeWindow::set_shadow(bool on) { calls.push_back(on ? "shadow true" : "shadow false"); }
void FakeWindow::set_badge_count(std::optional<std::int64_t> count) {
  calls.push_back("badge " + (count ? std::to_string(*count) : std::string("none")));
}
void FakeWindow::navigate(const std::string& url) { calls.push_back("navigate " + url); }
void FakeWindow::post_to_page(const std::string& message_json) {
  delivered.push_back(json::parse(message_json));
}
void FakeWindow::keep_in_page(const std::string& origin, const std::string& command,
                              const std::string& reply_json) {
  kept.push_back({{"origin", origin}, {"command", command}, {"reply", json::parse(reply_json)}});
}
void FakeWindow::destroy() {
  if (destroyed) return;
  calls.push_back("destroy");
  destroyed = true;
  if (on_destroy) on_destroy();
}

// ---- FakeAutostart, FakeTasks ----

Status FakeAutostart::enable() {
  std::lock_guard lock(mu);
  ++enable_calls;
  if (fail_with) return fail(*fail_with);
  enabled = true;
  return {};
}
Status FakeAutostart::disable() {
  std::lock_guard lock(mu);
  if (fail_with) return fail(*fail_with);
  enabled = false;
  return {};
}
Result<bool> FakeAutostart::is_enabled() {
  std::lock_guard lock(mu);
  if (fail_with) return fail(*fail_with);
  return enabled;
}

void FakeTasks::spawn(Task task) {
  std::lock_guard lock(mu);
  tasks.push_back(std::move(task));
}
void FakeTasks::spawn_blocking(Task task) {
  std::lock_guard lock(mu);
  blocking.push_back(std::move(task));
}
std::size_t FakeTasks::run_all() {
  std::size_t n = 0;
  for (;;) {
    Task t;
    {
      std::lock_guard lock(mu);
      auto& q = !tasks.empty() ? tasks : blocking;
      if (q.empty()) return n;
      t = std::move(q.front());
      q.pop_front();
    }
    t();
    ++n;
  }
}

// ---- FakeApp ----

FakeApp::FakeApp(AppConfig config, AppPaths paths)
    : App(std::move(config)), main_(std::this_thread::get_id()) {
  set_paths(std::move(paths));
  auto autostart = std::make_unique<FakeAutostart>();
  autostart_ = autostart.get();
  set_autostart(std::move(autostart));
  tasks_ = std::make_shared<FakeTasks>();
  set_tasks(tasks_);
}

void FakeApp::post(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  posted_.push_back(std::move(fn));
}

std::size_t FakeApp::run_pending() {
  std::size_t n = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu_);
      if (posted_.empty()) return n;
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    fn();
    ++n;
  }
}

FakeWindow* FakeApp::fake_window(std::string_view label) {
  return static_cast<FakeWindow*>(native_window(label));
}

FakeTray* FakeApp::fake_tray(std::string_view id) { return static_cast<FakeTray*>(native_tray(id)); }

Result<std::unique_ptr<WebWindow>> FakeApp::make_window(const WindowOptions& options) {
  if (fail_windows) return fail(*fail_windows);
  auto w = std::make_unique<FakeWindow>(options);
  std::string label = options.label;
  w->on_destroy = [this, label] {
    WindowEvent ev{WindowEvent::Kind::kDestroyed};
    window_event(label, ev);
  };
  return std::unique_ptr<WebWindow>(std::move(w));
}

Result<std::unique_ptr<NativeTray>> FakeApp::make_tray(const TrayOptions& options) {
  if (fail_tray) return fail(*fail_tray);
  return std::unique_ptr<NativeTray>(std::make_unique<FakeTray>(options));
}

void FakeApp::open_dialog(const MessageDialog& dialog, DialogAnswer answer) {
  dialogs.emplace_back(dialog, std::move(answer));
}

Status FakeApp::launch_url(const std::string& url) {
  opened_urls.push_back(url);
  return {};
}

void FakeApp::load(const std::string& label, const std::string& url) {
  FakeWindow* w = fake_window(label);
  if (!w) return;
  using K = WindowEvent::Kind;
  WindowEvent started{K::kLoadStarted};
  started.url = url;
  window_event(label, started);
  if (!(w = fake_window(label))) return;
  w->state_.url = url;
  for (K kind : {K::kLoadCommitted, K::kLoadFinished}) {
    WindowEvent ev{kind};
    ev.url = url;
    window_event(label, ev);
  }
}

std::shared_ptr<std::optional<json>> FakeApp::invoke(const std::string& label,
                                                     const std::string& command, json args) {
  auto slot = std::make_shared<std::optional<json>>();
  FakeWindow* w = fake_window(label);
  if (!w) return slot;
  json message = {{"cmd", command}, {"args", args.dump()}, {"raw", false}, {"origin", page_origin(w->state_.url)}};
  channel().on_message(origin_of(label, w->state_.url), message.dump(),
                       Reply([slot](std::string reply) { *slot = json::parse(reply); }));
  return slot;
}

bool FakeApp::navigation_allowed(const std::string& label, const std::string& url) {
  FakeWindow* w = fake_window(label);
  if (!w) return false;
  return !w->options.on_navigation || w->options.on_navigation(url);
}

void FakeApp::new_window_request(const std::string& label, const std::string& url) {
  FakeWindow* w = fake_window(label);
  if (w && w->options.on_new_window) w->options.on_new_window(url);
}

void FakeApp::answer_dialog(std::optional<std::string> button) {
  if (dialogs.empty()) return;
  auto [dialog, answer] = std::move(dialogs.front());
  dialogs.erase(dialogs.begin());
  if (answer) answer(std::move(button));
}

void FakeApp::click_tray_item(const std::string& tray_id, const std::string& item_id) {
  FakeTray* t = fake_tray(tray_id);
  if (t && t->options.on_menu) t->options.on_menu(item_id);
}

}  // namespace tolvey::platform::fake
