// The tray icon as a StatusNotifierItem of our own on the session bus
// (org.kde.StatusNotifierItem, registered with org.kde.StatusNotifierWatcher),
// with its menu exported by libdbusmenu-glib (com.canonical.dbusmenu).
//
// Linux remarks: the item says ItemIsMenu false, so a tray host calls
// Activate on a left click (TrayOptions::on_click) and opens the exported
// menu on a right click. The tooltip is the ToolTip property's title. Without
// a tray host (no watcher on the bus) the item stays on the bus, reports it
// through on_trouble, and registers as soon as a watcher appears.
//
// Thread-safety: main thread only.
#pragma once

#include <memory>
#include <string>

#include "common/result.h"
#include "platform/tray.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _GVariant GVariant;

namespace tolvey::platform::gtk {

class GtkApp;

inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kMenuPath = "/MenuBar";

class GtkTray final : public NativeTray {
 public:
  static Result<std::unique_ptr<NativeTray>> make(GtkApp& app, const TrayOptions& options);
  ~GtkTray() override;
  void set_menu(const Menu& menu) override;
  void set_tooltip(const std::string& text) override;

  // The bus name the item is known by ("org.kde.StatusNotifierItem-PID-N").
  const std::string& bus_name() const { return bus_name_; }

 private:
  struct Glue;
  explicit GtkTray(TrayOptions options) : options_(std::move(options)) {}
  GVariant* property(const char* name) const;  // new floating value, or null
  void emit(const char* signal, GVariant* args);
  void try_register();
  void trouble(const std::string& text);

  TrayOptions options_;
  std::string id_, title_, tooltip_, bus_name_;
  GDBusConnection* bus_ = nullptr;
  DbusmenuServer* menu_server_ = nullptr;
  GVariant* pixmap_ = nullptr;  // a(iiay), held
  unsigned object_id_ = 0, owner_id_ = 0, watch_id_ = 0;
  bool name_owned_ = false, watcher_present_ = false, registered_ = false;
  bool no_host_reported_ = false;
  std::shared_ptr<GtkTray*> self_ = std::make_shared<GtkTray*>(this);
};

}  // namespace tolvey::platform::gtk
