#include "platform/gtk/tray_host_probe.h"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tolvey::platform::gtk {

namespace {

constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)xml";

constexpr int kCallLimitMs = 10000;

std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

std::string without_mnemonics(const std::string& label) {
  std::string out;
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '_') {
      if (i + 1 < label.size() && label[i + 1] == '_') out += '_', ++i;
      continue;
    }
    out += label[i];
  }
  return out;
}

}  // namespace

struct TrayHost::Bus {
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GDBusConnection* connection = nullptr;
  unsigned object_id = 0, owner_id = 0;
  std::thread thread;

  std::mutex mu;
  std::condition_variable cv;
  bool settled = false;  // the name was acquired or lost
  bool owned = false;
  std::vector<std::string> items;

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* b = static_cast<Bus*>(data);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      const gchar* service = nullptr;
      g_variant_get(params, "(&s)", &service);
      std::lock_guard lock(b->mu);
      b->items.push_back(service);
      b->cv.notify_all();
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                          gpointer data) {
    auto* b = static_cast<Bus*>(data);
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    std::lock_guard lock(b->mu);
    for (const auto& i : b->items) g_variant_builder_add(&list, "s", i.c_str());
    return g_variant_builder_end(&list);
  }

  static void on_acquired(GDBusConnection*, const gchar*, gpointer data) { settle(data, true); }
  static void on_lost(GDBusConnection*, const gchar*, gpointer data) { settle(data, false); }
  static void settle(gpointer data, bool owned) {
    auto* b = static_cast<Bus*>(data);
    std::lock_guard lock(b->mu);
    b->settled = true;
    b->owned = owned;
    b->cv.notify_all();
  }

  // Runs on the bus thread.
  void run(std::string* error) {
    g_main_context_push_thread_default(context);
    GError* e = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &e);
    if (address)
      connection = g_dbus_connection_new_for_address_sync(
          address,
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &e);
    g_free(address);
    if (!connection) {
      *error = "no session bus: " + take_error(e);
      settle(this, false);
      g_main_context_pop_thread_default(context);
      return;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable{on_call, on_get, nullptr, {}};
    object_id = g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                                  this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    owner_id = g_bus_own_name_on_connection(connection, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                            on_acquired, on_lost, this, nullptr);
    g_main_loop_run(loop);
    if (owner_id) g_bus_unown_name(owner_id);
    if (object_id) g_dbus_connection_unregister_object(connection, object_id);
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
    g_main_context_pop_thread_default(context);
  }

  Result<GVariant*> call(const std::string& item, const char* path, const char* interface, const char* method,
                         GVariant* args, const char* reply_type) {
    GError* e = nullptr;
    GVariant* r = g_dbus_connection_call_sync(connection, item.c_str(), path, interface, method, args,
                                              reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, kCallLimitMs, nullptr, &e);
    if (!r) return fail(take_error(e));
    return r;
  }
};

TrayHost::TrayHost() : bus_(std::make_unique<Bus>()) {
  Bus* b = bus_.get();
  std::string* error = &error_;
  b->thread = std::thread([b, error] { b->run(error); });
  std::unique_lock lock(b->mu);
  b->cv.wait_for(lock, std::chrono::milliseconds(kCallLimitMs), [b] { return b->settled; });
  if (error_.empty() && !b->owned) error_ = "org.kde.StatusNotifierWatcher could not be owned";
}

TrayHost::~TrayHost() {
  g_main_context_invoke(bus_->context, [](gpointer loop) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }, bus_->loop);
  // A run that failed early never entered the loop.
  if (!bus_->connection) g_main_loop_quit(bus_->loop);
  bus_->thread.join();
  if (bus_->connection) g_object_unref(bus_->connection);
  g_main_loop_unref(bus_->loop);
  g_main_context_unref(bus_->context);
}

std::optional<std::string> TrayHost::wait_item(std::chrono::milliseconds limit) {
  std::unique_lock lock(bus_->mu);
  if (!bus_->cv.wait_for(lock, limit, [this] { return !bus_->items.empty(); })) return std::nullopt;
  return bus_->items.front();
}

Result<std::vector<TrayHost::Entry>> TrayHost::menu(const std::string& item) {
  auto path = property(item, "Menu");
  if (!path) return std::move(path).take_error();
  const char* names[] = {nullptr};
  auto r = bus_->call(item, path->c_str(), "com.canonical.dbusmenu", "GetLayout",
                      g_variant_new("(ii^as)", 0, -1, names), "(u(ia{sv}av))");
  if (!r) return std::move(r).take_error();
  std::vector<Entry> entries;
  GVariant* root = g_variant_get_child_value(*r, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    Entry e;
    GVariant* props = nullptr;
    g_variant_get(child, "(i@a{sv}av)", &e.id, &props, nullptr);
    const gchar* text = nullptr;
    e.type = g_variant_lookup(props, "type", "&s", &text) ? text : "standard";
    if (g_variant_lookup(props, "label", "&s", &text)) e.label = without_mnemonics(text);
    gboolean enabled = TRUE;
    if (g_variant_lookup(props, "enabled", "b", &enabled)) e.enabled = enabled;
    gint32 toggle = 0;
    if (g_variant_lookup(props, "toggle-state", "i", &toggle)) e.toggle = toggle;
    entries.push_back(std::move(e));
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(*r);
  return entries;
}

Status TrayHost::click(const std::string& item, int id) {
  auto path = property(item, "Menu");
  if (!path) return std::move(path).take_error();
  auto r = bus_->call(item, path->c_str(), "com.canonical.dbusmenu", "Event",
                      g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
  if (!r) return std::move(r).take_error();
  g_variant_unref(*r);
  return {};
}

Status TrayHost::activate(const std::string& item) {
  auto r = bus_->call(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                      g_variant_new("(ii)", 0, 0), nullptr);
  if (!r) return std::move(r).take_error();
  g_variant_unref(*r);
  return {};
}

Result<std::string> TrayHost::property(const std::string& item, const std::string& name) {
  auto r = bus_->call(item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()), "(v)");
  if (!r) return std::move(r).take_error();
  GVariant* v = nullptr;
  g_variant_get(*r, "(v)", &v);
  std::string out;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)) {
    out = g_variant_get_string(v, nullptr);
  } else if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) {
    out = g_variant_get_boolean(v) ? "true" : "false";
  } else if (g_variant_is_of_type(v, G_VARIANT_TYPE("(sa(iiay)ss)"))) {
    const gchar* title = nullptr;
    g_variant_get(v, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
    out = title;
  } else if (g_variant_is_of_type(v, G_VARIANT_TYPE("a(iiay)"))) {
    if (g_variant_n_children(v) > 0) {
      gint32 w = 0, h = 0;
      GVariant* first = g_variant_get_child_value(v, 0);
      g_variant_get(first, "(ii@ay)", &w, &h, nullptr);
      g_variant_unref(first);
      out = std::to_string(w) + "x" + std::to_string(h);
    }
  } else {
    gchar* text = g_variant_print(v, FALSE);
    out = text;
    g_free(text);
  }
  g_variant_unref(v);
  g_variant_unref(*r);
  return out;
}

}  // namespace tolvey::platform::gtk
