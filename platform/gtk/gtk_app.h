// The Linux desktop backend: GTK 3, WebKitGTK 4.1, and a StatusNotifierItem
// over GDBus with libdbusmenu-glib for the tray.
// Nothing outside platform/ includes GTK or WebKit headers; this header
// doesn't either.
//
// WebKit runs its web processes in a bubblewrap sandbox, which works here
// as root in a container too; where it cannot start (no user namespaces), the
// development and test runs may set WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1.
// The program never sets it itself.
//
// Thread-safety: as App.
#pragma once

#include <memory>
#include <thread>

#include "platform/app.h"

typedef struct _WebKitWebContext WebKitWebContext;

namespace tolvey::platform::linux {
class SingleInstance;
}

namespace tolvey::platform::gtk {

// Builds the app on the main thread: claims the single-instance guard in the
// runtime folder (a null app: another copy runs and has this launch's
// command line; end with code 0), opens the display and prepares WebKit.
Result<std::unique_ptr<App>> build_app(AppConfig config);

class GtkApp final : public App {
 public:
  explicit GtkApp(AppConfig config);
  ~GtkApp() override;

  void post(std::function<void()> fn) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }

  WebKitWebContext* web_context() const { return context_; }

 private:
  friend Result<std::unique_ptr<App>> build_app(AppConfig config);
  Result<bool> claim_instance();  // false: handed over
  Status open_display();

  void run_loop() override;
  void quit_loop() override;
  Result<std::unique_ptr<WebWindow>> make_window(const WindowOptions& options) override;
  Result<std::unique_ptr<NativeTray>> make_tray(const TrayOptions& options) override;
  void open_dialog(const MessageDialog& dialog, DialogAnswer answer) override;
  Status launch_url(const std::string& url) override;
  std::vector<Monitor> list_monitors() override;
  void exec_again() override;

  std::thread::id main_;
  std::unique_ptr<linux::SingleInstance> instance_;
  WebKitWebContext* context_ = nullptr;
  unsigned signal_sources_[3] = {};
  // False once this app is gone. The main loop is the process's: work this
  // app posted and the loop has not run yet must not run for a later app.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Runs `fn` on the GLib main context of the process (any thread), with no
// App needed: replies may outlive the app object at exit.
void post_to_main_context(std::function<void()> fn);

}  // namespace tolvey::platform::gtk
