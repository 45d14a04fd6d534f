// What the app knows of helper builds: the follow memory (one per process,
// under the follow lock), its start time, and the FollowState that the pages
// and the tray are shown.
//
//   FollowStore& store = follow_store();
//   store.update([](FollowMemory& m) { m.checked = true; });
//   FollowMemory copy = store.globals();
//
// Thread-safety: FollowStore may be used from any thread; its lock is held
// only to copy or replace fields, never while the caller's code waits.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "common/clock.h"
#include "common/json.h"
#include "follow/builds_folder.h"
#include "server/helper_home.h"

namespace tolvey {

struct AwaitedBuild {
  std::string build;  // the build a helper restart waits for
  MonoTime since;     // when the wait began
};

struct FollowMemory {
  std::optional<std::string> server_build;    // the build the server offers
  std::optional<HelperBuild> run_build;       // the followed build that should run
  std::optional<std::string> problem;         // why the last follow failed, a sentence
  std::optional<std::string> pending_note;    // a note for the person
  std::optional<AwaitedBuild> awaited;        // the build a restart waits for
  std::optional<std::string> builtin_build;   // the built-in helper's build
  std::optional<std::filesystem::path> card_program;  // the card program beside the app
  bool checked = false;  // the first check of the server has ended
  bool getting = false;  // a follow fetches the server's build now
};

class FollowStore {
 public:
  explicit FollowStore(const Clock& clock = real_clock()) : clock_(clock) {}
  FollowStore(const FollowStore&) = delete;
  FollowStore& operator=(const FollowStore&) = delete;

  // follow_globals: a whole copy, taken under the lock.
  FollowMemory globals() const;
  // Changes fields under the lock. `change` must only copy or replace fields.
  void update(const std::function<void(FollowMemory&)>& change);
  // The moment of the first use, fixed from then on.
  MonoTime start_time();
  const Clock& clock() const { return clock_; }

  // Keeps the built-in helper's build and card program; forces the start time.
  void set_builtin_label(const BuiltinHelper& builtin);
  // The first check of the server has ended (or will never come).
  void mark_checked();

 private:
  const Clock& clock_;
  mutable std::mutex mu_;
  FollowMemory mem_;
  std::once_flag start_once_;
  MonoTime start_{};
};

// The process's one follow memory.
FollowStore& follow_store();

struct FollowState {
  std::string app;
  std::optional<std::string> running;
  std::optional<std::string> would_run;
  std::optional<std::string> builtin;
  std::optional<std::string> expected;
  bool behind = false;
  bool getting = false;
  std::optional<std::string> problem;
  std::optional<std::string> note;
  bool operator==(const FollowState&) const = default;
};

// `app_label` is the app's build label; `running` the build the running
// helper reports (HelperState "build" of the snapshot), taken by the caller
// after no lock of the follow memory is held.
FollowState follow_state(const FollowStore& store, const std::string& app_label,
                         const std::function<std::optional<std::string>()>& running);

// The nine members in their order; absent values as null.
Json write_follow_state(const FollowState& state);

// What publishing the follow state needs of the shell.
struct FollowShell {
  std::string app_label;
  std::function<std::optional<std::string>()> running_build;  // helper_state_snapshot().build
  std::function<void(const Json&)> emit_follow;  // "tolvey:follow" to every window
  std::function<void()> refresh_tray;
};

void publish_follow_state(const FollowStore& store, const FollowShell& shell);

}  // namespace tolvey
