// The tray icon over ayatana-appindicator3 (StatusNotifierItem; GTK's own
// status icon where no host runs) and message dialogs.
//
// Linux remarks: StatusNotifier hosts open the menu on every click, so a
// left click never reaches TrayOptions::on_click; the tooltip is the icon's
// title, which hosts show as they choose.
//
// Thread-safety: main thread only.
#pragma once

#include <memory>
#include <string>

#include "common/result.h"
#include "platform/tray.h"

typedef struct _AppIndicator AppIndicator;

namespace tolvey::platform::gtk {

class GtkApp;

class GtkTray final : public NativeTray {
 public:
  static Result<std::unique_ptr<NativeTray>> make(GtkApp& app, const TrayOptions& options);
  ~GtkTray() override;
  void set_menu(const Menu& menu) override;
  void set_tooltip(const std::string& text) override;

  // What a click on the item would do (tests).
  void activate(const std::string& item_id);
  // The item's check mark as the menu shows it; none when there is no such item.
  std::optional<bool> checked(const std::string& item_id) const;

 private:
  explicit GtkTray(TrayOptions options) : options_(std::move(options)) {}
  TrayOptions options_;
  AppIndicator* indicator_ = nullptr;
  std::string icon_file_;
  std::shared_ptr<GtkTray*> self_ = std::make_shared<GtkTray*>(this);
};

void open_message_dialog(const MessageDialog& dialog, DialogAnswer answer);

}  // namespace tolvey::platform::gtk
