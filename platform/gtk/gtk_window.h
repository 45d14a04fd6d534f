// A GTK window holding one WebKit web view, with the page bridge.
// Thread-safety: main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/window.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace tolvey::platform::gtk {

class GtkApp;

class GtkWebWindow final : public WebWindow {
 public:
  static Result<std::unique_ptr<WebWindow>> make(GtkApp& app, const WindowOptions& options);
  ~GtkWebWindow() override;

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
  WindowState state() const override;
  WindowState state_without_geometry() const override;
  void post_to_page(const std::string& message_json) override;
  void keep_in_page(const std::string& origin, const std::string& command,
                    const std::string& reply_json) override;
  void destroy() override;

  WebKitWebView* web_view() const { return view_; }

  // Signal glue (the callbacks in gtk_window.cc).
  struct Glue;

 private:
  GtkWebWindow(GtkApp& app, WindowOptions options);
  void report(WindowEvent& event);
  bool loadable(const std::string& url) const;
  void beat();
  void detach();

  GtkApp& app_;
  WindowOptions options_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::string committed_url_;
  bool provisional_ = false;  // a navigation has started and not committed yet
  unsigned window_state_ = 0;  // GdkWindowState bits
  bool always_on_top_ = false;
  // The last primary press on the page, for dragging.
  struct Press {
    double x = 0, y = 0;
    unsigned time = 0;
    bool valid = false;
  } press_;
  // Shared with callbacks that may outlive the window.
  std::shared_ptr<GtkWebWindow*> self_;
  unsigned heartbeat_source_ = 0;
  bool beat_pending_ = false;
  bool unresponsive_ = false;
  unsigned beat_number_ = 0;
};

}  // namespace tolvey::platform::gtk
