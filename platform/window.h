// Windows with one web view each.
//
//   platform::WindowOptions o;
//   o.label = "main"; o.url = app.local_url("/index.html"); o.title = "Tolvey";
//   auto w = app.create_window(std::move(o));
//   if (w) w->show();
//
// Sizes and positions given to a window are logical units; those read back
// (WindowState) are physical pixels with the scale factor beside them, so a
// frame in logical units is the physical value divided by the scale.
//
// Thread-safety: Window handles may be used from any thread (work hops to the
// main thread, reads wait for it); WebWindow is main-thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"
#include "platform/geometry.h"

namespace tolvey::platform {

class App;
class Window;

// What the main thread knows of a window at one moment.
struct WindowState {
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  bool focused = false;
  bool fullscreen = false;
  bool decorated = true;
  bool always_on_top = false;
  double scale = 1;
  Point outer_position;  // physical pixels
  Size outer_size;
  Point inner_position;
  Size inner_size;
  std::string title;
  std::string url;  // the committed address of the page
};

struct WindowEvent {
  enum class Kind {
    kFocusChanged,    // focused
    kCloseRequested,  // set prevent_close to keep the window
    kDestroyed,
    kLoadStarted,     // url: the address asked for
    kLoadCommitted,   // url: the new page's address
    kLoadFinished,    // url
    kLoadFailed,      // url, error
    kWebProcessGone,  // error: why
    kUnresponsive,    // the page missed its heartbeat
    kResponsive,      // it answers again
  };
  Kind kind;
  bool focused = false;
  std::string url;
  std::string error;
  bool prevent_close = false;
};

// Main thread. Decides one navigation of the top frame; false stops it and
// the page stays (a frame inside the page loads as the page allows). Where
// the backend cannot tell frames apart before the request (WebKitGTK), the
// top frame's navigation is decided on its answer, so a refused one has made
// its request but is never shown; an address that no web view loads
// (mailto:) is decided in any frame.
using NavigationHandler = std::function<bool(const std::string& url)>;
// Main thread. A page asked for a new window (a link with a target, or
// window.open); no window is ever made for it.
using NewWindowHandler = std::function<void(const std::string& url)>;
// Main thread.
using WindowEventHandler = std::function<void(const Window&, WindowEvent&)>;

struct WindowOptions {
  std::string label;
  std::string url;  // the first page
  std::string title;
  Size inner_size{800, 600};
  std::optional<Size> min_inner_size;
  std::optional<Point> position;  // none: centred when `centred`, else the desktop's choice
  bool centred = false;
  bool always_on_top = false;
  bool visible = false;
  bool focused = false;
  bool decorations = true;
  std::string init_script;  // every document, top frame only, before the page's own scripts
  NavigationHandler on_navigation;   // none: everything is allowed
  NewWindowHandler on_new_window;    // none: refused silently
  WindowEventHandler on_event;
  // A page that does not run a tiny script within `heartbeat_limit` is
  // reported unresponsive. No heartbeat when `heartbeat_every` is zero.
  std::chrono::milliseconds heartbeat_every{0};
  std::chrono::milliseconds heartbeat_limit{5000};
};

// The backend's window. Main thread only.
class WebWindow {
 public:
  virtual ~WebWindow() = default;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void focus() = 0;
  virtual void minimize() = 0;
  virtual void unminimize() = 0;
  virtual void toggle_maximize() = 0;
  virtual void start_dragging() = 0;
  virtual void set_always_on_top(bool on) = 0;
  virtual void set_decorations(bool on) = 0;
  virtual void set_shadow(bool on) = 0;
  // The count on the window's dock or taskbar entry; none clears it.
  virtual void set_badge_count(std::optional<std::int64_t> count) = 0;
  virtual void navigate(const std::string& url) = 0;
  virtual WindowState state() const = 0;
  // As state() without the geometry (positions and sizes stay zero): no
  // question to the display server, so it is cheap enough to ask often.
  virtual WindowState state_without_geometry() const = 0;
  // Hands a message to the page bridge's main world (events).
  virtual void post_to_page(const std::string& message_json) = 0;
  // Leaves an answer with the page's relay: the page at `origin` answers
  // `command` itself from now on (bridge_keep_script).
  virtual void keep_in_page(const std::string& origin, const std::string& command,
                            const std::string& reply_json) = 0;
  // Ends the window and its web view at once (no close request).
  virtual void destroy() = 0;
};

// A window by its label. A handle of a window that is gone does nothing and
// its reads fail with "The window is gone.".
class Window {
 public:
  Window(App& app, std::string label) : app_(&app), label_(std::move(label)) {}
  const std::string& label() const { return label_; }

  void show() const;
  void hide() const;
  void focus() const;
  void minimize() const;
  void unminimize() const;
  void toggle_maximize() const;
  void start_dragging() const;
  void set_always_on_top(bool on) const;
  void set_decorations(bool on) const;
  void set_shadow(bool on) const;
  void navigate(std::string url) const;
  // The person's close: a kCloseRequested event first, which may keep it.
  void close() const;
  // No dock or taskbar badge on Linux desktops: this does nothing there.
  void set_badge_count(std::optional<std::int64_t> count) const;
  // Replaces the window's event handler.
  void on_event(WindowEventHandler handler) const;

  [[nodiscard]] Result<WindowState> state() const;
  [[nodiscard]] Result<WindowState> state_without_geometry() const;
  [[nodiscard]] Result<std::string> url() const;

 private:
  Result<WindowState> read_state(WindowState (WebWindow::*read)() const) const;
  App* app_;
  std::string label_;
};

}  // namespace tolvey::platform
