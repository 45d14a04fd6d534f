#include "platform/gtk/gtk_tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include "platform/gtk/gtk_app.h"

namespace tolvey::platform::gtk {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

GVariant* empty_pixmap() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// The PNG as the one ARGB32 picture (bytes in network order) the item
// offers; none when it cannot be decoded.
GVariant* pixmap_of(const std::string& png) {
  if (png.empty()) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);  // always closed, even after a failed write
  GdkPixbuf* decoded = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  GdkPixbuf* pixbuf = decoded ? gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0) : nullptr;  // a new RGBA copy
  g_object_unref(loader);
  if (!pixbuf) return nullptr;
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || gdk_pixbuf_get_n_channels(pixbuf) != 4) {
    g_object_unref(pixbuf);
    return nullptr;
  }
  const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* px = gdk_pixbuf_read_pixels(pixbuf);
  std::string argb(static_cast<std::size_t>(w) * h * 4, '\0');
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const guchar* p = px + y * stride + x * 4;
      char* o = argb.data() + (static_cast<std::size_t>(y) * w + x) * 4;
      o[0] = static_cast<char>(p[3]);
      o[1] = static_cast<char>(p[0]);
      o[2] = static_cast<char>(p[1]);
      o[3] = static_cast<char>(p[2]);
    }
  g_object_unref(pixbuf);
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  GVariant* one = g_variant_new("(ii@ay)", w, h, bytes);
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &one, 1);
}

// Menu hosts read one underscore as a mnemonic mark.
std::string menu_label(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

struct ItemData {
  std::shared_ptr<GtkTray*> tray;
  std::string id;
  std::function<void(const std::string&)> on_menu;
};

void on_item_activated(DbusmenuMenuitem*, guint, gpointer data) {
  auto* item = static_cast<ItemData*>(data);
  // Run once the menu's event is done: the handler may replace the menu.
  post_to_main_context([tray = item->tray, id = item->id, on_menu = item->on_menu] {
    if (*tray && on_menu) on_menu(id);
  });
}

void free_item(gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }

DbusmenuMenuitem* build_menu(const Menu& menu, const std::shared_ptr<GtkTray*>& tray,
                             const std::function<void(const std::string&)>& on_menu) {
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  for (const MenuItem& item : menu) {
    DbusmenuMenuitem* m = dbusmenu_menuitem_new();
    if (item.kind == MenuItem::Kind::kSeparator) {
      dbusmenu_menuitem_property_set(m, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
    } else {
      dbusmenu_menuitem_property_set(m, DBUSMENU_MENUITEM_PROP_LABEL, menu_label(item.text).c_str());
      dbusmenu_menuitem_property_set_bool(m, DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled);
      if (item.kind == MenuItem::Kind::kCheck) {
        dbusmenu_menuitem_property_set(m, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
        dbusmenu_menuitem_property_set_int(m, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                           item.checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                        : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
      }
      g_signal_connect_data(m, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated),
                            new ItemData{tray, item.id, on_menu}, free_item, GConnectFlags(0));
    }
    dbusmenu_menuitem_child_append(root, m);
    g_object_unref(m);  // the parent holds it
  }
  return root;
}

}  // namespace

struct GtkTray::Glue {
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* t = static_cast<GtkTray*>(data);
    if (g_strcmp0(method, "Activate") == 0) {
      post_to_main_context([self = t->self_] {
        if (*self && (*self)->options_.on_click) (*self)->options_.on_click();
      });
    } else if (g_strcmp0(method, "ContextMenu") != 0 && g_strcmp0(method, "SecondaryActivate") != 0 &&
               g_strcmp0(method, "Scroll") != 0) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "No method %s",
                                            method);
      return;
    }
    // The host shows the exported menu itself; nothing else is ours to do.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                          GError** error, gpointer data) {
    GVariant* v = static_cast<GtkTray*>(data)->property(name);
    if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "No property %s", name);
    return v;
  }

  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
    if (GtkTray* t = **static_cast<std::shared_ptr<GtkTray*>*>(data)) {
      t->name_owned_ = true;
      t->try_register();
    }
  }

  static void on_name_lost(GDBusConnection*, const gchar* name, gpointer data) {
    if (GtkTray* t = **static_cast<std::shared_ptr<GtkTray*>*>(data)) {
      t->name_owned_ = false;
      t->trouble(std::string("the bus name ") + name + " could not be held");
    }
  }

  static void on_watcher(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    if (GtkTray* t = **static_cast<std::shared_ptr<GtkTray*>*>(data)) {
      t->watcher_present_ = true;
      t->registered_ = false;  // a new host: register again
      t->try_register();
    }
  }

  static void on_no_watcher(GDBusConnection*, const gchar*, gpointer data) {
    GtkTray* t = **static_cast<std::shared_ptr<GtkTray*>*>(data);
    if (!t) return;
    t->watcher_present_ = false;
    t->registered_ = false;
    if (!t->no_host_reported_) {
      t->no_host_reported_ = true;
      t->trouble("no tray host runs (no org.kde.StatusNotifierWatcher on the session bus); the icon shows once one starts");
    }
  }

  static void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<GtkTray*>> self(static_cast<std::shared_ptr<GtkTray*>*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) g_variant_unref(reply);
    GtkTray* t = **self;
    if (t && error) {
      t->registered_ = false;
      t->trouble(std::string("the tray host refused the icon: ") + error->message);
    }
    g_clear_error(&error);
  }

  static void free_self(gpointer data) { delete static_cast<std::shared_ptr<GtkTray*>*>(data); }
};

Result<std::unique_ptr<NativeTray>> GtkTray::make(GtkApp& app, const TrayOptions& options) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string why = std::string("no session bus: ") + (error ? error->message : "unknown");
    g_clear_error(&error);
    return fail(why);
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);

  std::unique_ptr<GtkTray> tray(new GtkTray(options));
  GtkTray* t = tray.get();
  t->bus_ = bus;
  t->id_ = app.config().identifier.empty() ? options.id : app.config().identifier;
  t->title_ = app.config().product_name.empty() ? options.id : app.config().product_name;
  t->tooltip_ = options.tooltip;
  t->pixmap_ = pixmap_of(options.icon_png);
  if (!t->pixmap_) t->pixmap_ = empty_pixmap();
  g_variant_ref_sink(t->pixmap_);

  static const GDBusInterfaceVTable vtable{Glue::on_call, Glue::on_get, nullptr, {}};
  t->object_id_ = g_dbus_connection_register_object(bus, kItemPath, node->interfaces[0], &vtable, t, nullptr, &error);
  g_dbus_node_info_unref(node);
  if (!t->object_id_) {
    std::string why = std::string("the tray icon could not be put on the bus: ") + (error ? error->message : "");
    g_clear_error(&error);
    return fail(why);
  }

  t->menu_server_ = dbusmenu_server_new(kMenuPath);
  t->set_menu(options.menu);

  static int next = 0;
  t->bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++next);
  t->owner_id_ = g_bus_own_name_on_connection(bus, t->bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                              Glue::on_name_acquired, Glue::on_name_lost,
                                              new std::shared_ptr<GtkTray*>(t->self_), Glue::free_self);
  t->watch_id_ = g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, Glue::on_watcher,
                                                Glue::on_no_watcher, new std::shared_ptr<GtkTray*>(t->self_),
                                                Glue::free_self);
  return std::unique_ptr<NativeTray>(std::move(tray));
}

GtkTray::~GtkTray() {
  *self_ = nullptr;
  if (watch_id_) g_bus_unwatch_name(watch_id_);
  if (owner_id_) g_bus_unown_name(owner_id_);
  if (object_id_) g_dbus_connection_unregister_object(bus_, object_id_);
  if (menu_server_) g_object_unref(menu_server_);
  if (pixmap_) g_variant_unref(pixmap_);
  if (bus_) g_object_unref(bus_);
}

void GtkTray::set_menu(const Menu& menu) {
  DbusmenuMenuitem* root = build_menu(menu, self_, options_.on_menu);
  dbusmenu_server_set_root(menu_server_, root);  // the server holds it; the old one goes
  g_object_unref(root);
}

void GtkTray::set_tooltip(const std::string& text) {
  if (text == tooltip_) return;
  tooltip_ = text;
  emit("NewToolTip", nullptr);
}

GVariant* GtkTray::property(const char* name) const {
  const std::string n = name;
  auto text = [](const std::string& s) { return g_variant_new_string(s.c_str()); };
  if (n == "Category") return text("ApplicationStatus");
  if (n == "Id") return text(id_);
  if (n == "Title") return text(title_);
  if (n == "Status") return text("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconPixmap") return g_variant_ref(pixmap_);
  if (n == "IconThemePath" || n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName" ||
      n == "AttentionMovieName")
    return text("");
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return empty_pixmap();
  if (n == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", empty_pixmap(), tooltip_.c_str(), "");
  if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (n == "Menu") return g_variant_new_object_path(kMenuPath);
  return nullptr;
}

void GtkTray::emit(const char* signal, GVariant* args) {
  g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, signal, args, nullptr);
}

void GtkTray::try_register() {
  if (!name_owned_ || !watcher_present_ || registered_) return;
  registered_ = true;
  g_dbus_connection_call(bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         Glue::on_registered, new std::shared_ptr<GtkTray*>(self_));
}

void GtkTray::trouble(const std::string& text) {
  if (options_.on_trouble) options_.on_trouble(text);
}

}  // namespace tolvey::platform::gtk
