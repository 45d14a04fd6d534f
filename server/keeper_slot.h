// The app state's keeper slot: at most one keeper, filled by start_keeper and
// emptied by stop_keeper. Other users copy the handle and let the slot's lock
// go before they wait on the helper.
//
// Thread-safety: any thread. The slot's lock may be held while a keeper's
// state lock is taken, never the other way round.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/log_fn.h"
#include "server/keeper.h"

namespace tolvey {

class KeeperSlot {
 public:
  // A copy of the handle; empty when no keeper runs.
  KeeperHandle get() const;
  // The keeper's state, or `no_keeper()` (called under the slot's lock).
  HelperState snapshot(const std::function<HelperState()>& no_keeper) const;

 private:
  friend void start_keeper(KeeperSlot&, const struct KeeperStart&);
  friend void stop_keeper(KeeperSlot&);
  friend void close_keeper(KeeperSlot&);
  mutable std::mutex mu_;
  KeeperHandle keeper_;
  bool closed_ = false;  // no keeper starts any more
};

// What start_keeper needs of the app.
struct KeeperStart {
  std::filesystem::path home;      // the helper's home folder
  std::string app_version;         // the app's version
  std::string app_label;           // the app's build label
  std::optional<std::filesystem::path> resource_folder;
  // The app's own program file; the helper is looked for beside it.
  Result<std::filesystem::path> own_program = platform::current_program_path();
  LogFn log;
  std::function<void(std::string_view what, std::string_view where, std::string_view detail)>
      note_problem;
  PlanProvider plan_provider;
  KeeperEventFn on_event;
  // Keeps the built-in helper's build and card program in the follow memory.
  std::function<void(const BuiltinHelper&)> set_builtin_label;
  bool server_chosen = false;
  // Marks the first server check as ended (no server: none will come).
  std::function<void()> mark_first_check_ended;
  Clock* clock = &real_clock();
  KeeperTimings timings;
};

// Starts a keeper unless the slot holds one or is closed. A helper program
// missing from the app is recorded as a problem and starts nothing.
void start_keeper(KeeperSlot& slot, const KeeperStart& start);
// Takes the keeper out of the slot and stops it (up to about 10 s).
void stop_keeper(KeeperSlot& slot);
// stop_keeper for good, at quit: a start that comes later, or that is under
// way meanwhile, starts nothing.
void close_keeper(KeeperSlot& slot);

}  // namespace tolvey
