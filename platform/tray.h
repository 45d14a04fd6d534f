// The tray icon, its menu, and message dialogs.
// Thread-safety: Tray handles may be used from any thread (work hops to the
// main thread); NativeTray is main-thread only; menu and click callbacks run
// on the main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvey::platform {

class App;

struct MenuItem {
  enum class Kind { kPlain, kCheck, kSeparator };
  Kind kind = Kind::kPlain;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;  // check items; setting it never fires the item

  static MenuItem plain(std::string id, std::string text, bool enabled = true) {
    return {Kind::kPlain, std::move(id), std::move(text), enabled, false};
  }
  static MenuItem check(std::string id, std::string text, bool checked, bool enabled = true) {
    return {Kind::kCheck, std::move(id), std::move(text), enabled, checked};
  }
  static MenuItem separator() { return {Kind::kSeparator, "", "", true, false}; }
};
using Menu = std::vector<MenuItem>;

struct TrayOptions {
  std::string id;
  std::string tooltip;
  Menu menu;
  std::string icon_png;  // PNG bytes; empty or undecodable: no picture
  std::function<void(const std::string& item_id)> on_menu;
  // The primary activation of the icon (a left click); the menu opens on the
  // secondary one.
  std::function<void()> on_click;
  // Why the icon cannot be shown now (no tray host runs, the host refused
  // it); it shows once a host takes it.
  std::function<void(const std::string& text)> on_trouble;
};

class NativeTray {
 public:
  virtual ~NativeTray() = default;
  virtual void set_menu(const Menu& menu) = 0;
  virtual void set_tooltip(const std::string& text) = 0;
};

// A tray icon by its id; a handle of an icon that was never made does nothing.
class Tray {
 public:
  Tray(App& app, std::string id) : app_(&app), id_(std::move(id)) {}
  const std::string& id() const { return id_; }
  void set_menu(Menu menu) const;
  void set_tooltip(std::string text) const;

 private:
  App* app_;
  std::string id_;
};

struct MessageDialog {
  enum class Kind { kInfo, kWarning, kError };
  Kind kind = Kind::kInfo;
  std::string title;
  std::string message;
  std::vector<std::string> buttons;  // first: the confirming one; empty: one "OK"
};

// The label of the pressed button, or none when the dialog was closed.
// Called once, on the main thread.
using DialogAnswer = std::function<void(std::optional<std::string> button)>;

}  // namespace tolvey::platform
