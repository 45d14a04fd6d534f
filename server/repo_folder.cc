#include "server/repo_folder.h"

#include <filesystem>
#include <system_error>

namespace tolvey {

bool is_repo_key(std::string_view key) {
  if (key.empty() || key.size() > 200) return false;
  for (char c : key) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         c == '-' || c == '_' || c == ':' || c == '.';
    if (!allowed) return false;
  }
  return true;
}

Result<Json> trust_folder_blocking(const KeeperHandle& keeper, const std::string& key,
                                   std::chrono::milliseconds limit) {
  return ask_helper(keeper, Json{{"cmd", "folder"}, {"key", key}}, limit);
}

std::optional<std::string> folder_of_reply(const Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  auto it = reply.find("folder");
  if (it == reply.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Status open_terminal_in_folder(platform::Launcher& launcher, const std::string& folder,
                               const platform::TerminalLookup& lookup) {
  // The helper names folders by their full path; a relative one would be
  // read against this program's own folder, and a NUL would cut the path
  // short of what the text says.
  const std::filesystem::path path(folder);
  std::error_code ec;
  if (folder.find('\0') != std::string::npos || !path.is_absolute() ||
      !std::filesystem::is_directory(path, ec))
    return fail(folder + " is not a folder on this computer.");
  auto spec = platform::terminal_launch(path, lookup);
  if (!spec) return std::move(spec).take_error();
  return launcher.launch(*spec);
}

}  // namespace tolvey
