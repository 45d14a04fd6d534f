// The program's link to the desktop: the main-thread event loop, windows,
// events to pages, the tray, dialogs and the desktop's services.
//
//   platform::AppConfig config;            // identity, command channel, assets
//   auto app = platform::gtk::build_app(std::move(config));
//   if (!app) { /* "Tolvey could not start: {}" */ return 1; }
//   if (!*app) return 0;                   // another copy runs and has our arguments
//   return (*app)->run(setup_app, run_event);
//
// Backends (platform/gtk, platform/fake) derive from App and fill in the
// native parts; the rest (window registry, thread hops, exit and restart, the
// command channel) is shared here.
//
// Thread-safety: run() on the main thread; everything marked "any thread" may
// be called from any thread; the rest is main-thread only.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/json.h"

#include "common/result.h"
#include "platform/assets.h"
#include "platform/autostart.h"
#include "platform/channel.h"
#include "platform/deep_links.h"
#include "platform/geometry.h"
#include "platform/paths.h"
#include "platform/tasks.h"
#include "platform/tray.h"
#include "platform/window.h"

namespace tolvey::platform {

// An event of the run loop, for the run-event callback.
struct RunEvent {
  enum class Kind {
    kExitRequested,  // may be prevented when it has no code
    kExit,           // the loop ends; windows are still there
  };
  Kind kind = Kind::kExitRequested;
  // None when the framework asks by itself (its last window went away); the
  // program's own exit() and restart() carry one.
  std::optional<int> code;
  bool restarting = false;
  bool prevented = false;
  void prevent() { prevented = true; }
};

// A second launch of the program, handed over by the single-instance guard.
struct SecondLaunch {
  std::vector<std::string> args;  // program path first
  std::string cwd;
};

struct AppConfig {
  std::string identifier;    // "com.tolvey.desktop": folders and single-instance key
  std::string product_name;  // "Tolvey": the autostart entry's name
  std::vector<std::string> args;            // this launch's command line, program path first
  std::vector<std::string> autostart_args;  // {"--hidden"}
  std::vector<std::string> deep_link_schemes;  // {"tolvey"}
  std::string local_scheme = "tolvey-app";     // the local origin's scheme; never a deep-link one
  AssetSource assets;
  std::string content_security_policy;  // sent with every local page
  PermissionCheck check;                // none: every call is refused
  CommandHandler handler;
  std::function<void(App&, const SecondLaunch&)> on_second_launch;  // main thread
  std::chrono::milliseconds call_limit{5000};  // blocking calls onto the main thread
};

using SetupFn = std::function<void(App&)>;
using RunEventFn = std::function<void(App&, RunEvent&)>;

class App {
 public:
  explicit App(AppConfig config);
  virtual ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  const AppConfig& config() const { return config_; }
  const AppPaths& paths() const { return paths_; }  // any thread

  // Main thread. Calls `setup` once the loop runs, then runs the loop until
  // exit() or restart(); returns the exit code.
  int run(SetupFn setup, RunEventFn on_run_event);

  // Any thread. Runs `fn` on the main thread later, in order.
  virtual void post(std::function<void()> fn) = 0;
  virtual bool on_main_thread() const = 0;
  // Any thread. At once on the main thread, else posted.
  void run_on_main(std::function<void()> fn);
  // Any thread. Runs `fn` on the main thread and waits for it, at most
  // config().call_limit; then fails with "The window system did not answer in time.".
  template <class T>
  Result<T> call(std::function<Result<T>()> fn);

  // Any thread. Ends the loop with `code` after the run events.
  void exit(int code);
  // Any thread. Ends the loop like exit(), releases the single-instance
  // guard and starts the program again with the same command line. Never
  // returns on a real backend (the fake records it and returns); off the
  // main thread it blocks until the process ends.
  void restart();

  // Any thread (waits for the main thread). The label must be new.
  Result<Window> create_window(WindowOptions options);
  std::optional<Window> window(std::string_view label);  // any thread
  std::vector<std::string> window_labels() const;         // any thread

  // Any thread. Events reach the subscribed pages of every window, or of one.
  void emit(std::string event, Json payload);
  void emit_to(std::string label, std::string event, Json payload);
  // Any thread. See Channel::keep_answer; in order with the events above.
  void keep_answer(std::string label, std::string command, Json value);

  // Any thread (waits for the main thread). A desktop without a tray host
  // still gets an icon object; it shows once a host appears.
  Status create_tray(TrayOptions options);
  std::optional<Tray> tray(std::string_view id);  // any thread

  // Any thread. Shows a message dialog without waiting for it.
  void show_message(MessageDialog dialog, DialogAnswer answer);
  // Any thread. Opens an http, https or mailto address with the desktop's
  // default program (never through a shell); other schemes are refused.
  Status open_url(const std::string& url);
  // Any thread (waits for the main thread).
  Result<std::vector<Monitor>> monitors();

  Autostart& autostart() { return *autostart_; }    // any thread
  DeepLinks& deep_links() { return *deep_links_; }  // any thread
  TaskRunner& tasks();                              // any thread

  // The local origin: local_url("/index.html") is "tolvey-app://localhost/index.html".
  std::string local_url(std::string_view path) const;
  bool is_local_url(std::string_view url) const;

  // --- for backends (main thread) ---
  WebWindow* native_window(std::string_view label);
  NativeTray* native_tray(std::string_view id);
  Channel& channel() { return *channel_; }
  // Backends report window events here; the program's handler sees them.
  void window_event(const std::string& label, WindowEvent& event);
  // The person's (or a page's) close: a kCloseRequested event, then the
  // window goes unless the handler kept it.
  void request_close(const std::string& label);
  void set_window_handler(const std::string& label, WindowEventHandler handler);
  // Who calls from a page of `label` that has committed `url`.
  CallOrigin origin_of(const std::string& label, const std::string& url) const;

 protected:
  // Backends set these up in their constructors.
  void set_paths(AppPaths paths) { paths_ = std::move(paths); }
  void set_autostart(std::unique_ptr<Autostart> a) { autostart_ = std::move(a); }
  void set_tasks(std::shared_ptr<TaskRunner> tasks);

  // The native parts, main thread.
  virtual void run_loop() = 0;   // returns after quit_loop()
  virtual void quit_loop() = 0;
  virtual Result<std::unique_ptr<WebWindow>> make_window(const WindowOptions& options) = 0;
  virtual Result<std::unique_ptr<NativeTray>> make_tray(const TrayOptions& options) = 0;
  virtual void open_dialog(const MessageDialog& dialog, DialogAnswer answer) = 0;
  virtual Status launch_url(const std::string& url) = 0;
  virtual std::vector<Monitor> list_monitors() = 0;
  // Lets go of the single-instance guard and starts the program again.
  virtual void exec_again() = 0;  // a real backend never returns

 private:
  void end_loop(std::optional<int> code, bool restarting);
  void destroy_windows();

  AppConfig config_;
  AppPaths paths_;
  std::unique_ptr<Autostart> autostart_;
  std::unique_ptr<DeepLinks> deep_links_;
  std::unique_ptr<Channel> channel_;
  mutable std::mutex tasks_mu_;
  std::shared_ptr<TaskRunner> tasks_;

  RunEventFn on_run_event_;
  bool running_ = false;
  bool ending_ = false;
  int exit_code_ = 0;

  mutable std::mutex windows_mu_;  // guards the two maps' keys for readers off the main thread
  std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows_;
  std::map<std::string, WindowEventHandler, std::less<>> window_handlers_;
  std::map<std::string, std::unique_ptr<NativeTray>, std::less<>> trays_;
};

template <class T>
Result<T> App::call(std::function<Result<T>()> fn) {
  if (on_main_thread()) return fn();
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result<T>> result;
  };
  auto slot = std::make_shared<Slot>();
  post([slot, fn = std::move(fn)] {
    Result<T> r = fn();
    std::lock_guard lock(slot->mu);
    slot->result.emplace(std::move(r));
    slot->cv.notify_all();
  });
  std::unique_lock lock(slot->mu);
  if (!slot->cv.wait_for(lock, config_.call_limit, [&] { return slot->result.has_value(); }))
    return fail("The window system did not answer in time.");
  return std::move(*slot->result);
}

}  // namespace tolvey::platform
