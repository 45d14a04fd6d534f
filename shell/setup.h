// The set-up step: folders, the app state, the first log line, the tray,
// start at log-in (once), deep links, then the start decision.
//
// Thread-safety: main thread, once per process.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/app.h"
#include "shell/app_state.h"

namespace tolvey {

// Where the program keeps its files.
struct AppFolders {
  std::filesystem::path data_dir;
  std::filesystem::path log_path;
};

// `app_data` is TOLVEY_APP_DATA (an empty value counts as unset: it would
// name the current folder, wherever the program was started from).
AppFolders choose_folders(const std::optional<std::string>& app_data, const platform::AppPaths& paths,
                          const std::filesystem::path& helper_home);

// The one app state, registered by set-up; null before.
class AppRegistry {
 public:
  void set(AppRef state) {
    std::lock_guard lock(mu_);
    state_ = std::move(state);
  }
  AppRef get() const {
    std::lock_guard lock(mu_);
    return state_;
  }

 private:
  mutable std::mutex mu_;
  AppRef state_;
};

struct SetupInput {
  std::filesystem::path helper_home;
  std::string app_version;
  bool hidden = false;
  Permissions* permissions = nullptr;
  AppRegistry* registry = nullptr;
};

void setup_app(platform::App& app, const SetupInput& input);

void on_second_instance(platform::App& app, AppRegistry& registry, const platform::SecondLaunch& launch);

}  // namespace tolvey
