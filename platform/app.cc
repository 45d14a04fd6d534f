#include "platform/app.h"

#include <utility>

namespace tolvey::platform {

App::App(AppConfig config) : config_(std::move(config)) {
  deep_links_ = std::make_unique<DeepLinks>(config_.deep_link_schemes, config_.args);
  channel_ = std::make_unique<Channel>(*this, config_.check, config_.handler);
}

App::~App() = default;

int App::run(SetupFn setup, RunEventFn on_run_event) {
  on_run_event_ = std::move(on_run_event);
  running_ = true;
  post([this, setup = std::move(setup)] {
    if (setup) setup(*this);
  });
  run_loop();
  running_ = false;
  return exit_code_;
}

void App::run_on_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
  } else {
    post(std::move(fn));
  }
}

void App::exit(int code) {
  run_on_main([this, code] { end_loop(code, false); });
}

void App::restart() {
  if (on_main_thread()) return end_loop(0, true);
  post([this] { end_loop(0, true); });
  // Off the main thread: wait for the process to be replaced.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Main thread. The one way out of the loop: the exit request (which the
// program may prevent when it has no code), the exit event, the windows go,
// then the loop ends or the program starts again.
void App::end_loop(std::optional<int> code, bool restarting) {
  if (ending_) return;
  RunEvent request{RunEvent::Kind::kExitRequested, code, restarting};
  if (on_run_event_) on_run_event_(*this, request);
  if (request.prevented && !code) return;
  ending_ = true;
  RunEvent exit_event{RunEvent::Kind::kExit, code, restarting};
  if (on_run_event_) on_run_event_(*this, exit_event);
  destroy_windows();
  exit_code_ = code.value_or(0);
  if (restarting) exec_again();  // returns only in the fake
  quit_loop();
}

void App::destroy_windows() {
  std::vector<std::string> labels = window_labels();
  for (const auto& label : labels) {
    if (WebWindow* w = native_window(label)) w->destroy();
  }
  std::lock_guard lock(windows_mu_);
  windows_.clear();
  window_handlers_.clear();
  trays_.clear();
}

Result<Window> App::create_window(WindowOptions options) {
  return call<Window>([this, options = std::move(options)]() mutable -> Result<Window> {
    if (ending_) return fail("The app is closing.");
    if (options.label.empty()) return fail("A window needs a label.");
    if (native_window(options.label)) return fail("A window " + options.label + " exists already.");
    std::string label = options.label;
    WindowEventHandler handler = std::move(options.on_event);
    {
      // Registered first: a backend may report events while it makes the window.
      std::lock_guard lock(windows_mu_);
      window_handlers_[label] = std::move(handler);
    }
    auto made = make_window(options);
    std::lock_guard lock(windows_mu_);
    if (!made) {
      window_handlers_.erase(label);
      return std::move(made).take_error();
    }
    windows_[label] = std::move(*made);
    return Window(*this, label);
  });
}

std::optional<Window> App::window(std::string_view label) {
  std::lock_guard lock(windows_mu_);
  if (windows_.find(label) == windows_.end()) return std::nullopt;
  return Window(*this, std::string(label));
}

std::vector<std::string> App::window_labels() const {
  std::lock_guard lock(windows_mu_);
  std::vector<std::string> labels;
  for (const auto& [label, w] : windows_) labels.push_back(label);
  return labels;
}

WebWindow* App::native_window(std::string_view label) {
  std::lock_guard lock(windows_mu_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

NativeTray* App::native_tray(std::string_view id) {
  std::lock_guard lock(windows_mu_);
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second.get();
}

void App::window_event(const std::string& label, WindowEvent& event) {
  using K = WindowEvent::Kind;
  if (event.kind == K::kLoadCommitted) channel_->on_page_committed(label);
  if (event.kind == K::kLoadFinished || event.kind == K::kLoadFailed) channel_->on_page_loaded(label);

  WindowEventHandler handler;
  {
    std::lock_guard lock(windows_mu_);
    auto it = window_handlers_.find(label);
    if (it != window_handlers_.end()) handler = it->second;
  }
  if (handler) handler(Window(*this, label), event);

  if (event.kind == K::kDestroyed) {
    channel_->on_window_gone(label);
    bool none_left;
    {
      std::lock_guard lock(windows_mu_);
      auto it = windows_.find(label);
      if (it != windows_.end()) {
        // The backend is inside this window's code: free it once the stack unwinds.
        std::shared_ptr<WebWindow> gone(std::move(it->second));
        windows_.erase(it);
        post([gone] {});
      }
      window_handlers_.erase(label);
      none_left = windows_.empty();
    }
    if (none_left && !ending_) end_loop(std::nullopt, false);
  }
}

void App::request_close(const std::string& label) {
  if (!native_window(label)) return;
  WindowEvent ev{WindowEvent::Kind::kCloseRequested};
  window_event(label, ev);
  if (ev.prevent_close) return;
  if (WebWindow* w = native_window(label)) w->destroy();
}

void App::set_window_handler(const std::string& label, WindowEventHandler handler) {
  std::lock_guard lock(windows_mu_);
  window_handlers_[label] = std::move(handler);
}

CallOrigin App::origin_of(const std::string& label, const std::string& url) const {
  return CallOrigin{label, url, is_local_url(url)};
}

void App::emit(std::string event, Json payload) {
  run_on_main([this, event = std::move(event), payload = std::move(payload)] {
    channel_->emit("", event, payload);
  });
}

void App::emit_to(std::string label, std::string event, Json payload) {
  if (label.empty()) return;
  run_on_main([this, label = std::move(label), event = std::move(event),
               payload = std::move(payload)] { channel_->emit(label, event, payload); });
}

void App::keep_answer(std::string label, std::string command, Json value) {
  run_on_main([this, label = std::move(label), command = std::move(command), value = std::move(value)] {
    channel_->keep_answer(label, command, value);
  });
}

Status App::create_tray(TrayOptions options) {
  return call<void>([this, options = std::move(options)]() -> Status {
    if (options.id.empty()) return fail("A tray icon needs an id.");
    if (native_tray(options.id)) return fail("A tray icon " + options.id + " exists already.");
    auto made = make_tray(options);
    if (!made) return std::move(made).take_error();
    std::lock_guard lock(windows_mu_);
    trays_[options.id] = std::move(*made);
    return {};
  });
}

std::optional<Tray> App::tray(std::string_view id) {
  std::lock_guard lock(windows_mu_);
  if (trays_.find(id) == trays_.end()) return std::nullopt;
  return Tray(*this, std::string(id));
}

void App::show_message(MessageDialog dialog, DialogAnswer answer) {
  run_on_main([this, dialog = std::move(dialog), answer = std::move(answer)] {
    open_dialog(dialog, answer);
  });
}

Status App::open_url(const std::string& url) {
  auto colon = url.find(':');
  std::string scheme = colon == std::string::npos ? "" : url.substr(0, colon);
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https" && scheme != "mailto")
    return fail("Only web and mail addresses are opened.");
  return call<void>([this, url] { return launch_url(url); });
}

Result<std::vector<Monitor>> App::monitors() {
  return call<std::vector<Monitor>>(
      [this]() -> Result<std::vector<Monitor>> { return list_monitors(); });
}

TaskRunner& App::tasks() {
  std::lock_guard lock(tasks_mu_);
  if (!tasks_) tasks_ = std::make_shared<ThreadTaskRunner>();
  return *tasks_;
}

void App::set_tasks(std::shared_ptr<TaskRunner> tasks) {
  std::lock_guard lock(tasks_mu_);
  tasks_ = std::move(tasks);
}

std::string App::local_url(std::string_view path) const {
  std::string url = config_.local_scheme + "://localhost";
  if (path.empty() || path.front() != '/') url += '/';
  url += path;
  return url;
}

bool App::is_local_url(std::string_view url) const {
  std::string prefix = config_.local_scheme + "://localhost";
  if (url.substr(0, prefix.size()) != prefix) return false;
  return url.size() == prefix.size() || url[prefix.size()] == '/' || url[prefix.size()] == '?' ||
         url[prefix.size()] == '#';
}

// ---- Window and Tray handles: hop to the main thread, find by label ----

namespace {
template <class F>
void on_window(App* app, const std::string& label, F f) {
  app->run_on_main([app, label, f = std::move(f)] {
    if (WebWindow* w = app->native_window(label)) f(*w);
  });
}
}  // namespace

void Window::show() const { on_window(app_, label_, [](WebWindow& w) { w.show(); }); }
void Window::hide() const { on_window(app_, label_, [](WebWindow& w) { w.hide(); }); }
void Window::focus() const { on_window(app_, label_, [](WebWindow& w) { w.focus(); }); }
void Window::minimize() const { on_window(app_, label_, [](WebWindow& w) { w.minimize(); }); }
void Window::unminimize() const { on_window(app_, label_, [](WebWindow& w) { w.unminimize(); }); }
void Window::toggle_maximize() const {
  on_window(app_, label_, [](WebWindow& w) { w.toggle_maximize(); });
}
void Window::start_dragging() const {
  on_window(app_, label_, [](WebWindow& w) { w.start_dragging(); });
}
void Window::set_always_on_top(bool on) const {
  on_window(app_, label_, [on](WebWindow& w) { w.set_always_on_top(on); });
}
void Window::set_decorations(bool on) const {
  on_window(app_, label_, [on](WebWindow& w) { w.set_decorations(on); });
}
void Window::set_shadow(bool on) const {
  on_window(app_, label_, [on](WebWindow& w) { w.set_shadow(on); });
}
void Window::navigate(std::string url) const {
  on_window(app_, label_, [url = std::move(url)](WebWindow& w) { w.navigate(url); });
}
void Window::set_badge_count(std::optional<std::int64_t> count) const {
  on_window(app_, label_, [count](WebWindow& w) { w.set_badge_count(count); });
}

void Window::close() const {
  App* app = app_;
  std::string label = label_;
  app->run_on_main([app, label] { app->request_close(label); });
}

void Window::on_event(WindowEventHandler handler) const {
  // Stored through a hop so it never races the main thread's reads.
  App* app = app_;
  std::string label = label_;
  app->run_on_main([app, label, handler = std::move(handler)]() mutable {
    if (!app->native_window(label)) return;
    app->set_window_handler(label, std::move(handler));
  });
}

Result<WindowState> Window::read_state(WindowState (WebWindow::*read)() const) const {
  App* app = app_;
  std::string label = label_;
  return app->call<WindowState>([app, label, read]() -> Result<WindowState> {
    WebWindow* w = app->native_window(label);
    if (!w) return fail("The window is gone.");
    return (w->*read)();
  });
}

Result<WindowState> Window::state() const { return read_state(&WebWindow::state); }

Result<WindowState> Window::state_without_geometry() const {
  return read_state(&WebWindow::state_without_geometry);
}

Result<std::string> Window::url() const {
  auto s = state_without_geometry();
  if (!s) return std::move(s).take_error();
  return s->url;
}

void Tray::set_menu(Menu menu) const {
  App* app = app_;
  std::string id = id_;
  app->run_on_main([app, id, menu = std::move(menu)] {
    if (NativeTray* t = app->native_tray(id)) t->set_menu(menu);
  });
}

void Tray::set_tooltip(std::string text) const {
  App* app = app_;
  std::string id = id_;
  app->run_on_main([app, id, text = std::move(text)] {
    if (NativeTray* t = app->native_tray(id)) t->set_tooltip(text);
  });
}

}  // namespace tolvey::platform
