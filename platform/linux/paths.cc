#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace tolvey::platform {

namespace {

namespace fs = std::filesystem;

// An environment folder counts only when absolute, as the XDG rules say.
std::optional<fs::path> env_dir(const char* name) {
  const char* v = std::getenv(name);
  if (!v || v[0] != '/') return std::nullopt;
  return fs::path(v);
}

std::optional<fs::path> home_dir() {
  if (auto h = env_dir("HOME")) return h;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && pw.pw_dir &&
      pw.pw_dir[0] == '/')
    return fs::path(pw.pw_dir);
  return std::nullopt;
}

}  // namespace

AppPaths app_paths(std::string_view identifier) {
  AppPaths p;
  p.home = home_dir();
  std::optional<fs::path> data = env_dir("XDG_DATA_HOME");
  if (!data && p.home) data = *p.home / ".local" / "share";
  if (data) {
    p.data_dir = *data / identifier;
    p.log_dir = *p.data_dir / "logs";
  }
  std::optional<fs::path> config = env_dir("XDG_CONFIG_HOME");
  if (!config && p.home) config = *p.home / ".config";
  if (config) p.autostart_dir = *config / "autostart";
  p.runtime_dir = env_dir("XDG_RUNTIME_DIR");
  if (!p.runtime_dir)
    p.runtime_dir = fs::path("/tmp") / (std::string(identifier) + "-" + std::to_string(getuid()));
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) p.exe = exe;
  return p;
}

}  // namespace tolvey::platform
