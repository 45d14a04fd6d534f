/*
 * Holds at most one keeper behind a mutex and starts, stops and closes it; once closed_ is set, no
 * keeper can be placed in the slot again. start_keeper checks the slot and then finds the helper
 * program and builds the config without the lock. It then checks again under the lock before it
 * stores the keeper and spawns its thread. stop_keeper takes the handle out under the lock and
 * stops the keeper after releasing it.
 */
#include "server/keeper_slot.h"

namespace tolvey {

KeeperHandle KeeperSlot::get() const {
  std::lock_guard lock(mu_);
  return keeper_;
}

HelperState KeeperSlot::snapshot(const std::function<HelperState()>& no_keeper) const {
  std::lock_guard lock(mu_);
  if (keeper_) return keeper_state(keeper_);
  // With no keeper, the no_keeper hook runs while the slot's lock is held; with no hook either,
  // the state is "stopped".
  return no_keeper ? no_keeper() : HelperState{"stopped"};
}

void start_keeper(KeeperSlot& slot, const KeeperStart& start) {
  {
    std::lock_guard lock(slot.mu_);
    // This early check only saves the program lookup; the check that decides comes again below,
    // because the lock is released in between.
    if (slot.keeper_ || slot.closed_) return;
  }
  auto builtin = find_helper_program(start.resource_folder, start.app_version, start.app_label,
                                     start.own_program);
  if (!builtin.ok()) {
    if (start.note_problem)
      start.note_problem("The app's helper could not be found in the app", "keeper",
                         builtin.error());
    return;
  }
  if (start.set_builtin_label) start.set_builtin_label(*builtin);
  // The first server check is marked as ended only when no server was chosen.
  if (!start.server_chosen && start.mark_first_check_ended) start.mark_first_check_ended();
  KeeperConfig config;
  config.home = start.home;
  config.builtin = std::move(builtin).value();
  config.log = start.log;
  config.plan_provider = start.plan_provider;
  config.on_event = start.on_event;
  config.clock = start.clock;
  config.timings = start.timings;
  KeeperHandle keeper = new_keeper(std::move(config));
  {
    // In the slot before its thread runs, so its first events already find
    // it there.
    std::lock_guard lock(slot.mu_);
    // Another start, or a close, may have come in while the lock was released; in that case the
    // keeper just built is dropped without its thread ever being spawned.
    if (slot.keeper_ || slot.closed_) return;
    slot.keeper_ = keeper;
  }
  spawn_keeper(keeper);
}

void stop_keeper(KeeperSlot& slot) {
  KeeperHandle keeper;
  {
    std::lock_guard lock(slot.mu_);
    // The handle is moved out under the lock, and keeper_stop runs only after the lock is
    // released, so a slow stop never holds the slot's lock.
    keeper = std::move(slot.keeper_);
    slot.keeper_.reset();
  }
  if (keeper) keeper_stop(keeper);
}

void close_keeper(KeeperSlot& slot) {
  {
    std::lock_guard lock(slot.mu_);
    // closed_ is set before the stop, so a start that is under way meanwhile fails its second
    // check and places nothing in the slot.
    slot.closed_ = true;
  }
  stop_keeper(slot);
}

}  // namespace tolvey
