// A stand-in tray host for tests: it owns org.kde.StatusNotifierWatcher on
// the session bus (a connection and a thread of its own), takes the items
// that register, and reads and works them as a desktop's tray would: the
// item's properties, its menu over com.canonical.dbusmenu, clicks on menu
// entries and the item's Activate.
//
// Only test programs link this (library tolvey_platform_gtk_probe).
//
// Thread-safety: any thread; calls wait for the bus, each at most `limit`.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace tolvey::platform::gtk {

class TrayHost {
 public:
  // Starts the watcher; error() says why when it could not.
  TrayHost();
  ~TrayHost();
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // The bus name of the first item that registered; none when none did in time.
  std::optional<std::string> wait_item(std::chrono::milliseconds limit);

  // One entry of the menu's top level, in order.
  struct Entry {
    int id = 0;
    std::string type;   // "standard" or "separator"
    std::string label;  // as the host shows it (mnemonic marks removed)
    bool enabled = true;
    std::optional<int> toggle;  // check items: 1 checked, 0 not
  };
  [[nodiscard]] Result<std::vector<Entry>> menu(const std::string& item);
  // The entry's "clicked" event, as a host sends it on a click.
  [[nodiscard]] Status click(const std::string& item, int id);
  // The item's primary activation (a left click on the icon).
  [[nodiscard]] Status activate(const std::string& item);

  // Properties of the item: text ones as text, "ItemIsMenu" as "true" or
  // "false", "ToolTip" as its title, "IconPixmap" as "WxH" of its first
  // picture ("" without one).
  [[nodiscard]] Result<std::string> property(const std::string& item, const std::string& name);

 private:
  struct Bus;
  std::unique_ptr<Bus> bus_;
  std::string error_;
};

}  // namespace tolvey::platform::gtk
