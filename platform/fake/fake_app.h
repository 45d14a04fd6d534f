// A backend that records what the program asks of the desktop and answers
// from a script, for the logic tests of the shell and its neighbours.
//
//   fake::FakeApp app(config);
//   app.run(setup, run_event);                  // runs setup and posted work
//   auto* main = app.fake_window("main");
//   app.load("main", app.local_url("/index.html"));
//   auto reply = app.invoke("main", "app_info"); // through the check and handler
//   app.run_pending();
//   EXPECT_EQ((*reply)["value"]["app"], "Tolvey");
//
// Thread-safety: main-thread only (the thread that made it), except post()
// and what App allows from any thread; posted work runs in run_pending().
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"

#include "platform/app.h"

namespace tolvey::platform::fake {

class FakeWindow final : public WebWindow {
 public:
  explicit FakeWindow(WindowOptions options);

  void show() override;
  void hide() override;
  void focus() override;
  void minimize() override;
  void unminimize() override;
  void toggle_maximize() override;
  void start_dragging() override;
  void set_always_on_top(bool on) override;
  void set_decorations(bool on) override;
  void set_shadow(bool on) override;
  void set_badge_count(std::optional<std::int64_t> count) override;
  void navigate(const std::string& url) override;
  WindowState state() const override { return state_; }
  WindowState state_without_geometry() const override {
    WindowState s = state_;
    s.outer_position = s.inner_position = {};
    s.outer_size = s.inner_size = {};
    return s;
  }
  void post_to_page(const std::string& message_json) override;
  void keep_in_page(const std::string& origin, const std::string& command,
                    const std::string& reply_json) override;
  void destroy() override;

  const WindowOptions options;            // as the window was made
  WindowState state_;                     // read back by the program; tests may set it
  std::vector<std::string> calls;         // "show", "navigate http://...", ...
  std::vector<Json> delivered;  // event messages: {"handler", "event": {...}}
  std::vector<Json> kept;       // answers left with the page: {"origin", "command", "reply"}
  bool destroyed = false;
  std::function<void()> on_destroy;       // set by FakeApp
};

class FakeTray final : public NativeTray {
 public:
  explicit FakeTray(TrayOptions options) : options(std::move(options)), menu(this->options.menu),
                                           tooltip(this->options.tooltip) {}
  void set_menu(const Menu& m) override { menu = m; }
  void set_tooltip(const std::string& t) override { tooltip = t; }

  const TrayOptions options;
  Menu menu;
  std::string tooltip;
};

class FakeAutostart final : public Autostart {
 public:
  Status enable() override;
  Status disable() override;
  Result<bool> is_enabled() override;

  std::mutex mu;
  bool enabled = false;
  std::optional<std::string> fail_with;  // every call fails with this text
  int enable_calls = 0;
};

// Tasks wait in queues until the test runs them.
class FakeTasks final : public TaskRunner {
 public:
  void spawn(Task task) override;
  void spawn_blocking(Task task) override;
  std::size_t run_all();  // runs until both queues are empty

  std::mutex mu;
  std::deque<Task> tasks;
  std::deque<Task> blocking;
};

class FakeApp final : public App {
 public:
  explicit FakeApp(AppConfig config = {}, AppPaths paths = {});

  void post(std::function<void()> fn) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }

  // --- for tests ---
  std::size_t run_pending();  // runs posted work until none is left
  FakeWindow* fake_window(std::string_view label);
  FakeTray* fake_tray(std::string_view id);
  FakeAutostart& fake_autostart() { return *autostart_; }
  FakeTasks& fake_tasks() { return *tasks_; }

  // The page of `label` commits `url` and finishes loading.
  void load(const std::string& label, const std::string& url);
  // The page of `label` calls `command`; the reply ({"value"} or {"error"})
  // lands in the slot once answered (after run_pending for posted answers).
  std::shared_ptr<std::optional<Json>> invoke(const std::string& label,
                                                        const std::string& command,
                                                        Json args = Json::object());
  // Asks the window's navigation and new-window handlers, as the page would.
  bool navigation_allowed(const std::string& label, const std::string& url);
  void new_window_request(const std::string& label, const std::string& url);
  // The person closes the window (a close request first).
  void person_closes(const std::string& label) { request_close(label); }
  // The person answers the oldest open dialog.
  void answer_dialog(std::optional<std::string> button);
  void click_tray_item(const std::string& tray_id, const std::string& item_id);

  std::vector<std::pair<MessageDialog, DialogAnswer>> dialogs;  // open ones
  std::vector<std::string> opened_urls;
  std::vector<Monitor> monitors_list{{"fake", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1}};
  std::optional<std::string> fail_windows;  // making a window fails with this text
  std::optional<std::string> fail_tray;
  bool loop_quit = false;
  bool restarted = false;

 protected:
  void run_loop() override { run_pending(); }
  void quit_loop() override { loop_quit = true; }
  Result<std::unique_ptr<WebWindow>> make_window(const WindowOptions& options) override;
  Result<std::unique_ptr<NativeTray>> make_tray(const TrayOptions& options) override;
  void open_dialog(const MessageDialog& dialog, DialogAnswer answer) override;
  Status launch_url(const std::string& url) override;
  std::vector<Monitor> list_monitors() override { return monitors_list; }
  void exec_again() override { restarted = true; }

 private:
  std::thread::id main_;
  std::mutex mu_;
  std::deque<std::function<void()>> posted_;
  FakeAutostart* autostart_;
  std::shared_ptr<FakeTasks> tasks_;
};

}  // namespace tolvey::platform::fake
