#include "platform/linux/xdg_autostart.h"

#include <system_error>

#include "common/fileio.h"

namespace tolvey::platform::linux {

namespace fs = std::filesystem;

XdgAutostart::XdgAutostart(fs::path dir, std::string identifier, std::string name, fs::path exe,
                           std::vector<std::string> args)
    : dir_(std::move(dir)),
      file_(dir_ / (identifier + ".desktop")),
      name_(std::move(name)),
      exe_(std::move(exe)),
      args_(std::move(args)) {}

std::string XdgAutostart::exec_line(const fs::path& exe, const std::vector<std::string>& args) {
  // Every word in double quotes with ", `, $ and \ escaped by a backslash,
  // then each backslash doubled again for the string value and "%" doubled
  // for the field codes.
  auto quote = [](const std::string& word) {
    std::string q = "\"";
    for (char c : word) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') q += '\\';
      q += c;
    }
    q += '"';
    std::string out;
    for (char c : q) {
      if (c == '\\') out += '\\';
      if (c == '%') out += '%';
      out += c;
    }
    return out;
  };
  std::string line = quote(exe.string());
  for (const auto& a : args) line += " " + quote(a);
  return line;
}

Status XdgAutostart::enable() {
  if (exe_.empty()) return fail("The program's own file is not known.");
  for (char c : exe_.string() + name_)
    if (c == '\n' || c == '\r') return fail("The program's path cannot go into a start entry.");
  std::error_code ec;
  fs::create_directories(dir_, ec);
  if (ec) return fail("The autostart folder could not be made.");
  std::string text = "[Desktop Entry]\nType=Application\nName=" + name_ +
                     "\nExec=" + exec_line(exe_, args_) +
                     "\nTerminal=false\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n";
  for (const auto& a : args_)
    if (a.find('\n') != std::string::npos) return fail("An argument cannot go into a start entry.");
  return write_file_whole(file_, text);
}

Status XdgAutostart::disable() {
  std::error_code ec;
  fs::remove(file_, ec);
  if (ec) return fail("The start entry could not be removed.");
  return {};
}

Result<bool> XdgAutostart::is_enabled() {
  auto text = read_file(file_);
  if (!text) return false;
  // A desktop that turns the entry off keeps the file and marks it.
  if (text->find("\nHidden=true") != std::string::npos) return false;
  if (text->find("\nX-GNOME-Autostart-enabled=false") != std::string::npos) return false;
  return true;
}

}  // namespace tolvey::platform::linux
