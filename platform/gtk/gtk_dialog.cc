#include "platform/gtk/gtk_dialog.h"

#include <gtk/gtk.h>

#include <memory>

namespace tolvey::platform::gtk {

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
