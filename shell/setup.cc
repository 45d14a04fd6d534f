#include "shell/setup.h"

#include <cstdlib>

#include "stamp/build_stamp.h"
#include "shell/links.h"
#include "shell/log.h"
#include "shell/prefs.h"
#include "shell/problems.h"
#include "shell/start.h"
#include "shell/tray.h"
#include "shell/windows.h"

namespace tolvey {

AppFolders choose_folders(const std::optional<std::string>& app_data, const platform::AppPaths& paths,
                          const std::filesystem::path& helper_home) {
  if (app_data && !app_data->empty()) {
    const std::filesystem::path data(*app_data);
    return {data, data / "tolvey-app.log"};
  }
  AppFolders f;
  f.data_dir = paths.data_dir.value_or(helper_home / "app");
  f.log_path = paths.log_dir ? *paths.log_dir / "tolvey-app.log" : f.data_dir / "tolvey-app.log";
  return f;
}

void setup_app(platform::App& app, const SetupInput& input) {
  const char* env = std::getenv("TOLVEY_APP_DATA");
  const AppFolders folders =
      choose_folders(env ? std::optional<std::string>(env) : std::nullopt, app.paths(), input.helper_home);

  AppStateInit init;
  init.app = &app;
  init.permissions = input.permissions;
  init.helper_home = input.helper_home;
  init.data_dir = folders.data_dir;
  init.log_path = folders.log_path;
  init.app_version = input.app_version;
  init.problems = load_problems(folders.log_path);
  init.hidden = input.hidden;
  auto state = std::make_shared<AppState>(std::move(init));
  fill_keeper_host(*state);
  input.registry->set(state);

  state->log("Tolvey " + stamp_label(state->app_version) + " starting on " + state->helper_home.string());
  create_tray(*state);

  if (!load_prefs(state->prefs_path).autostart_set) {
    (void)app.autostart().enable();
    update_prefs(state->prefs_path, [](Prefs& p) { p.autostart_set = true; });
  }

  std::weak_ptr<AppState> weak = state;
  app.deep_links().on_new_url([weak](const std::string& payload) {
    if (auto s = weak.lock()) on_deep_link_event(*s, payload);
  });
  const auto links = app.deep_links().current();
  const std::optional<std::string> pending = links.empty() ? std::nullopt : std::optional(links.front());

  start_app(*state, pending);
}

void on_second_instance(platform::App& app, AppRegistry& registry, const platform::SecondLaunch& launch) {
  app.deep_links().handle_args(launch.args);
  if (auto state = registry.get()) focus_main_window(*state);
}

}  // namespace tolvey
