// Start at log-in through an XDG autostart entry.
// Thread-safety: any thread (each call reads or writes the file whole).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/autostart.h"

namespace tolvey::platform::linux {

class XdgAutostart final : public Autostart {
 public:
  // The entry is `dir`/<identifier>.desktop, named `name`, starting `exe` with `args`.
  XdgAutostart(std::filesystem::path dir, std::string identifier, std::string name,
               std::filesystem::path exe, std::vector<std::string> args);
  Status enable() override;
  Status disable() override;
  Result<bool> is_enabled() override;

  const std::filesystem::path& file() const { return file_; }
  // The Exec line's value: each word quoted by the desktop-entry rules.
  static std::string exec_line(const std::filesystem::path& exe, const std::vector<std::string>& args);

 private:
  std::filesystem::path dir_;
  std::filesystem::path file_;
  std::string name_;
  std::filesystem::path exe_;
  std::vector<std::string> args_;
};

}  // namespace tolvey::platform::linux
