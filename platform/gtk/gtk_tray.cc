#include "platform/gtk/gtk_tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include "common/fileio.h"
#include "platform/gtk/gtk_app.h"

namespace tolvey::platform::gtk {

namespace {

struct ItemData {
  std::shared_ptr<GtkTray*> tray;
  std::string id;
  std::function<void(const std::string&)> on_menu;
};

void on_item(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<ItemData*>(data);
  if (*item->tray && item->on_menu) item->on_menu(item->id);
}

void free_item(gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }

GtkWidget* build_menu(const Menu& menu, const std::shared_ptr<GtkTray*>& tray,
                      const std::function<void(const std::string&)>& on_menu) {
  GtkWidget* m = gtk_menu_new();
  for (const MenuItem& item : menu) {
    GtkWidget* w = nullptr;
    switch (item.kind) {
      case MenuItem::Kind::kSeparator:
        w = gtk_separator_menu_item_new();
        break;
      case MenuItem::Kind::kCheck:
        w = gtk_check_menu_item_new_with_label(item.text.c_str());
        // Set before the handler exists: setting it in code never fires the item.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), item.checked);
        break;
      case MenuItem::Kind::kPlain:
        w = gtk_menu_item_new_with_label(item.text.c_str());
        break;
    }
    gtk_widget_set_sensitive(w, item.enabled);
    g_object_set_data_full(G_OBJECT(w), "tolvey-id", g_strdup(item.id.c_str()), g_free);
    if (item.kind != MenuItem::Kind::kSeparator)
      g_signal_connect_data(w, "activate", G_CALLBACK(on_item), new ItemData{tray, item.id, on_menu},
                            free_item, GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(m), w);
    gtk_widget_show(w);
  }
  return m;
}

GtkWidget* find_item(AppIndicator* indicator, const std::string& id) {
  GtkMenu* menu = app_indicator_get_menu(indicator);
  if (!menu) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  GtkWidget* found = nullptr;
  for (GList* l = children; l; l = l->next) {
    auto* key = static_cast<const char*>(g_object_get_data(G_OBJECT(l->data), "tolvey-id"));
    if (key && id == key) found = GTK_WIDGET(l->data);
  }
  g_list_free(children);
  return found;
}

}  // namespace

Result<std::unique_ptr<NativeTray>> GtkTray::make(GtkApp& app, const TrayOptions& options) {
  std::unique_ptr<GtkTray> tray(new GtkTray(options));
  // The indicator takes a picture by file name: the PNG goes to the private
  // runtime folder.
  std::string icon = "application-x-executable";
  if (!options.icon_png.empty() && app.paths().runtime_dir) {
    auto file = *app.paths().runtime_dir /
                (app.config().identifier + "-" + std::to_string(getpid()) + "-" + options.id + ".png");
    if (write_file_whole(file, options.icon_png)) {
      tray->icon_file_ = file.string();
      icon = tray->icon_file_;
    }
  }
  std::string name = app.config().identifier + "-" + options.id;
  tray->indicator_ = app_indicator_new(name.c_str(), icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!tray->indicator_) return fail("The tray icon could not be made.");
  g_object_ref_sink(tray->indicator_);
  app_indicator_set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);
  tray->set_tooltip(options.tooltip);
  tray->set_menu(options.menu);
  return std::unique_ptr<NativeTray>(std::move(tray));
}

GtkTray::~GtkTray() {
  *self_ = nullptr;
  if (indicator_) {
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
  }
  if (!icon_file_.empty()) unlink(icon_file_.c_str());
}

void GtkTray::set_menu(const Menu& menu) {
  GtkWidget* m = build_menu(menu, self_, options_.on_menu);
  app_indicator_set_menu(indicator_, GTK_MENU(m));  // the indicator keeps it; the old one goes
}

void GtkTray::set_tooltip(const std::string& text) { app_indicator_set_title(indicator_, text.c_str()); }

void GtkTray::activate(const std::string& item_id) {
  if (GtkWidget* w = find_item(indicator_, item_id)) gtk_menu_item_activate(GTK_MENU_ITEM(w));
}

std::optional<bool> GtkTray::checked(const std::string& item_id) const {
  GtkWidget* w = find_item(indicator_, item_id);
  if (!w || !GTK_IS_CHECK_MENU_ITEM(w)) return std::nullopt;
  return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w)) != 0;
}

namespace {

struct DialogData {
  std::vector<std::string> buttons;
  DialogAnswer answer;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogData> d(static_cast<DialogData*>(data));
  std::optional<std::string> button;
  if (response >= 0 && static_cast<std::size_t>(response) < d->buttons.size()) button = d->buttons[response];
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (d->answer) d->answer(std::move(button));
}

}  // namespace

void open_message_dialog(const MessageDialog& dialog, DialogAnswer answer) {
  GtkMessageType type = dialog.kind == MessageDialog::Kind::kError     ? GTK_MESSAGE_ERROR
                        : dialog.kind == MessageDialog::Kind::kWarning ? GTK_MESSAGE_WARNING
                                                                        : GTK_MESSAGE_INFO;
  GtkWidget* w = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_NONE,
                                        "%s", dialog.message.c_str());
  gtk_window_set_title(GTK_WINDOW(w), dialog.title.c_str());
  auto* data = new DialogData{dialog.buttons, std::move(answer)};
  if (data->buttons.empty()) data->buttons.push_back("OK");
  for (std::size_t i = 0; i < data->buttons.size(); ++i)
    gtk_dialog_add_button(GTK_DIALOG(w), data->buttons[i].c_str(), static_cast<gint>(i));
  gtk_dialog_set_default_response(GTK_DIALOG(w), 0);
  g_signal_connect(w, "response", G_CALLBACK(on_response), data);
  gtk_widget_show(w);
}

}  // namespace tolvey::platform::gtk
