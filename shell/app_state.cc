#include "shell/app_state.h"

#include "shell/home_files.h"
#include "shell/log.h"
#include "shell/prefs.h"

namespace tolvey {

void AppEvents::emit_all(std::string_view event, const Json& payload) {
  app_.emit(std::string(event), payload);
}

void AppEvents::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  app_.emit_to(std::string(label), std::string(event), payload);
}

void AppEvents::keep_answer(std::string_view label, std::string_view command, const Json& value) {
  app_.keep_answer(std::string(label), std::string(command), value);
}

AppState::AppState(AppStateInit init)
    : app(*init.app),
      permissions(*init.permissions),
      helper_home(std::move(init.helper_home)),
      prefs_path(init.data_dir / "prefs.json"),
      data_dir(std::move(init.data_dir)),
      log_path(std::move(init.log_path)),
      app_version(std::move(init.app_version)),
      hidden(init.hidden),
      events(*init.app),
      screen(&events),
      problems(log_path, std::move(init.problems),
               [this] { events.emit_to("main", "tolvey:problems", nullptr); }) {}

void AppState::log(std::string_view text) const { log_line(log_path, text); }

void AppState::note_problem(std::string_view what, std::string_view where, std::string_view detail) {
  problems.note(what, where, detail);
}

HelperState helper_state_snapshot(const AppState& state) {
  return state.keeper.snapshot([&] {
    HelperState s;
    s.state = load_prefs(state.prefs_path).keep_service ? "service" : "stopped";
    return s;
  });
}

std::optional<Computer> this_computer(const AppState& state) {
  // Without a keeper, machine.json is read under the slot's lock, so a keeper
  // starting meanwhile waits for the read.
  std::optional<Computer> from_file;
  bool read = false;
  const HelperState s = state.keeper.snapshot([&] {
    from_file = read_machine_json(state.helper_home);
    read = true;
    return HelperState{};
  });
  if (s.computer) return s.computer;
  return read ? from_file : read_machine_json(state.helper_home);
}

AppIdentity app_identity(const AppState& state) {
  const auto& exe = state.app.paths().exe;
  return AppIdentity{state.app_version, exe.empty() ? std::nullopt : std::optional(exe)};
}

}  // namespace tolvey
