// The one record of the running desktop program, shared by every handler,
// window, task and thread. No lock covers the whole record: each field that
// changes after start-up has its own lock or is atomic.
//
// Thread-safety: fixed fields are read without a lock from any thread; the
// others through their own guard.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/events.h"
#include "common/guarded.h"
#include "common/json.h"
#include "config/permissions.h"
#include "follow/unpack_stop.h"
#include "platform/app.h"
#include "server/helper_state.h"
#include "server/keeper_events.h"
#include "server/keeper_slot.h"
#include "server/server_file.h"
#include "shell/home_files.h"
#include "shell/page_services.h"
#include "shell/page_watch.h"
#include "shell/problems.h"
#include "shell/screen.h"
#include "voice/dictate/dictation.h"

namespace tolvey {

// Events from the program to its pages, through the window layer.
class AppEvents final : public EventSink {
 public:
  explicit AppEvents(platform::App& app) : app_(app) {}
  void emit_all(std::string_view event, const Json& payload) override;
  void keep_answer(std::string_view label, std::string_view command, const Json& value) override;
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override;

 private:
  platform::App& app_;
};

struct AppStateInit {
  platform::App* app = nullptr;
  Permissions* permissions = nullptr;
  std::filesystem::path helper_home;
  std::filesystem::path data_dir;
  std::filesystem::path log_path;
  std::string app_version;
  Json problems = Json::array();
  bool hidden = false;
};

struct AppState : std::enable_shared_from_this<AppState> {
  explicit AppState(AppStateInit init);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Fixed from the start.
  platform::App& app;
  Permissions& permissions;
  const std::filesystem::path helper_home;
  const std::filesystem::path prefs_path;
  const std::filesystem::path data_dir;
  const std::filesystem::path log_path;
  const std::string app_version;
  const bool hidden;

  std::atomic<bool> download_cancel{false};
  std::mutex voice_gate;
  Guarded<std::optional<std::string>> chosen_server;
  Guarded<std::optional<ServerFile>> server_file;
  KeeperSlot keeper;
  KeeperEventHost keeper_host;  // filled once at start, before any keeper runs
  AppEvents events;
  // After `events`, so a session still running when the record goes ends
  // while its reporter can still send.
  Guarded<voice::VoiceState> voice;
  voice::VoiceServices voice_services;  // empty members: the real ones
  ScreenState screen;
  Guarded<std::set<std::string>> own_bar_windows;
  Guarded<std::optional<std::string>> pending_open;
  ProblemList problems;
  PageWatch page_watch;
  std::atomic<std::uint32_t> need_count{0};
  std::atomic<bool> server_page_allowed{false};
  std::atomic<bool> quitting{false};
  PageServices page_services;  // for the helper commands of the server page
  UnpackStop unpacks;          // the quit ends a helper archive's unpack

  void log(std::string_view text) const;
  void note_problem(std::string_view what, std::string_view where, std::string_view detail);
  void set_screen(Screen s) { screen.set(std::move(s)); }
  std::optional<std::string> server_address() const { return chosen_server.get(); }
};

using AppRef = std::shared_ptr<AppState>;

// What the program shows as the helper's state: the keeper's, or "service" /
// "stopped" from prefs.json when no keeper runs.
HelperState helper_state_snapshot(const AppState& state);

// This computer: as the running helper reported it, else machine.json.
std::optional<Computer> this_computer(const AppState& state);

// What app.json and app-installed.json say of this program.
AppIdentity app_identity(const AppState& state);

}  // namespace tolvey
