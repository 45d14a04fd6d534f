#include "shell/app_update.h"

#include <atomic>
#include <thread>

#include "common/system.h"
#include "follow/app_install.h"
#include "platform/tasks.h"
#include "server/probe.h"
#include "shell/app_state.h"
#include "shell/prefs.h"
#include "shell/reach.h"
#include "shell/start.h"
#include "shell/tray.h"
#include "shell/windows.h"

namespace tolvey {

UpdateSettings& update_settings() {
  static UpdateSettings settings;
  return settings;
}

namespace {

std::atomic<bool> loop_started{false};

// One install at a time, whichever path starts it. `install_queued` keeps the
// keeper's events from queueing more than one install behind it.
std::atomic<bool> installing{false};
std::atomic<bool> install_queued{false};

// The refusal while another install runs: the new Tolvey is on its way.
constexpr const char* kBeingUpdated = "Tolvey is being updated.";

// Clears `flag` when it goes, also when the work it guards never ran.
struct FlagRelease {
  std::atomic<bool>* flag;
  ~FlagRelease() { flag->store(false); }
};

// Screen and event for a version that is ready and waits for the person.
void ask_person(AppState& s, const std::string& version) {
  const bool on_server = std::holds_alternative<screens::Server>(s.screen.current());
  const bool own_bar = s.own_bar_windows.with([](auto& set) { return set.contains("main"); });
  if (on_server && own_bar) return;  // that page asks the person itself
  s.set_screen(screens::Update{version, s.app_version,
                               "Your server moved to " + version +
                                   ". The app will restart to match it. Cards that are working carry on.",
                               false});
  show_own_screens(s);
}

// Parses a version text; a lower one than ours is logged, as the server may
// lead the app down as well as up.
void note_direction(AppState& s, const std::string& version) {
  auto theirs = parse_semver(version);
  auto ours = parse_semver(s.app_version);
  if (!theirs.ok() || !ours.ok()) return;
  auto key = [](const SemVer& v) { return std::tie(v.major, v.minor, v.patch); };
  const bool lower = key(*theirs) < key(*ours) ||
                     (key(*theirs) == key(*ours) && !theirs->pre.empty() && ours->pre.empty());
  if (lower) s.log("update: the server names " + version + ", lower than this app's " + s.app_version + ": going down to it");
}

// Checks a taken package and installs it with the platform's install, which
// replaces the running program's folder. The helper runs from the builds
// folder, not from the app's: it works on while the new copy is made and
// checked, and stops only right before the two change places, never for an
// install that fails before. Outside the quit sequence, a quit begun by then
// ends the install there: once quitting has begun, only the quit installs.
Status verify_and_install(AppState& s, const UpdateRelease& release, const std::string& package,
                          bool at_quit) {
  Status done = verify_update_package(release, package);
  if (!done.ok()) return done;
  const std::function<Status()> before_swap = [&s, at_quit]() -> Status {
    if (!at_quit && s.quitting.load()) return fail("Tolvey is quitting.");
    stop_keeper(s.keeper);
    return {};
  };
  if (update_settings().install) return update_settings().install(release, package, before_swap);
  return install_app_package(package, s.app.paths().exe, release.version, before_swap,
                             [&s](std::string_view line) { s.log(line); });
}

// The records of a failed install of `version`. With `tried` false nothing
// was fetched or installed: this copy cannot replace itself, which is known
// before any download, and no helper was stopped, so none is started.
void record_failed_install(AppState& s, const std::string& version, const std::string& error, bool tried) {
  s.note_problem("The app could not install Tolvey " + version, "update", error);
  UpdateFailure failure;
  std::uint32_t attempts = 0;
  update_store().with([&](UpdateMemory& m) {
    m.ready.reset();
    m.downloading = false;
    m.attempts += 1;
    m.failed_at = update_settings().clock->mono();
    m.error = error;
    m.failure = UpdateFailure{version, "The installer said: " + error,
                              static_cast<std::uint64_t>(update_backoff(m.attempts).count() / 60)};
    failure = *m.failure;
    attempts = m.attempts;
  });
  if (tried) {
    s.log("update: " + version + " will be fetched and tried again at a later check");
    start_app_keeper(s);
  }
  publish_update_state(s);

  const Screen screen = s.screen.current();
  const bool first = attempts < 2;
  bool show = first;
  if (std::holds_alternative<screens::Update>(screen)) {
    show = true;
  } else if (std::holds_alternative<screens::Server>(screen)) {
    show = first && !s.own_bar_windows.with([](auto& set) { return set.contains("main"); });
  }
  if (!show) return;
  s.set_screen(screens::Update{version, s.app_version,
                               "Tolvey " + version + " could not be installed. " + failure.reason +
                                   " The app will try again by itself in about " +
                                   std::to_string(failure.retry_in_minutes) + " minutes.",
                               true});
  show_own_screens(s);
}

}  // namespace

void start_update_checker(AppState& state) {
  if (!update_settings().loop || loop_started.exchange(true)) return;
  std::thread([weak = state.weak_from_this()] {
    platform::set_thread_name("tolvey-update");
    update_loop(weak);
  }).detach();
}

void update_loop(std::weak_ptr<AppState> weak) {
  for (;;) {
    {
      auto state = weak.lock();
      if (!state || state->quitting.load()) return;
      check_for_update(*state, false);
    }
    update_settings().clock->sleep_for(update_settings().interval);
  }
}

void spawn_update_task(AppState& state) {
  state.app.tasks().spawn_blocking([ref = state.shared_from_this()] { check_for_update_once(*ref); });
}

void check_for_update_once(AppState& state) { check_for_update(state, true); }

UpdateState update_state_snapshot(const AppState& state) {
  return update_state_of(update_store().get(), state.app_version);
}

std::string update_menu_label(const AppState&) { return update_menu_text(update_store().get()); }

void publish_update_state(AppState& state) {
  state.events.emit_all("tolvey:update", serialize_update_state(update_state_snapshot(state)));
  refresh_tray(state);
}

void check_for_update(AppState& s, bool forced) {
  const auto server = s.server_address();
  if (!server) return;
  ServerAnswer answer = probe_server(*server);
  const auto* file = std::get_if<ServerFile>(&answer);
  if (!file) return;
  s.server_file.set(*file);
  follow_server_helper(s, *file);
  const auto version = pick_system_entry(*file, kSystemName);
  if (!version) return;
  if (*version == s.app_version) {
    // A package fetched for another version is no longer wanted: it goes
    // with the memory, and a question about it is over. A fetch still under
    // way finds a new generation when it ends and parks nothing.
    update_store().with([](UpdateMemory& m) {
      (void)ready_update().take();
      clear_update_memory(m);
    });
    publish_update_state(s);
    if (std::holds_alternative<screens::Update>(s.screen.current())) go_to_server(s);
    return;
  }
  // A copy that cannot replace itself is known before anything is fetched.
  const auto replaceable = replaceable_app_folder(s.app.paths().exe);
  // Asking the gate and marking the fetch under way are one step, so two
  // checks at the same moment never both fetch.
  std::uint64_t generation = 0;
  const bool due = update_store().with([&](UpdateMemory& m) {
    if (!update_retry_due(m, *version, update_settings().clock->mono(), forced)) return false;
    m.wanted = *version;
    m.error.reset();
    const Prefs prefs = load_prefs(s.prefs_path);
    m.later = prefs.later_version && *prefs.later_version == *version;
    m.downloading = replaceable.ok();
    m.fetching = replaceable.ok();
    generation = m.generation;
    return true;
  });
  if (!due) return;
  if (!replaceable.ok()) {
    s.log("update: the server runs " + *version + ", this app is " + s.app_version +
          ", but this copy cannot replace itself: nothing is fetched");
    record_failed_install(s, *version, replaceable.error(), false);
    return;
  }
  s.log("update: the server runs " + *version + ", this app is " + s.app_version + ": fetching it");
  note_direction(s, *version);
  const AppFetch how{s.app_version, update_settings().request_limit, [&s] { publish_update_state(s); }};
  Result<FetchedUpdate> fetched = fetch_app_update(how, *file, *server, *version);
  // The package is parked under the update lock, so a clear that came first
  // drops it here, and one that comes after takes it out with the memory.
  const bool wanted = update_store().with([&](UpdateMemory& m) {
    m.fetching = false;
    if (m.generation != generation) return false;
    m.downloading = false;
    if (fetched.ok()) {
      ready_update().put(std::move(fetched->release), std::move(fetched->package));
      m.ready = *version;
      m.failure.reset();
    } else {
      m.error = fetched.error();
    }
    return true;
  });
  if (!wanted) {
    s.log("update: the server went back to " + s.app_version + " while " + *version +
          " was fetched: it is dropped");
    return;
  }
  if (!fetched.ok()) {
    s.note_problem("The app could not fetch Tolvey " + *version, "update", fetched.error());
  } else {
    s.log("update: " + *version + " fetched and its signature checked");
  }
  publish_update_state(s);
  if (fetched.ok()) update_decide_now(s);
}

void update_decide_now(AppState& s) {
  const HelperState helper = helper_state_snapshot(s);
  const auto ready = update_store().with([](UpdateMemory& m) { return m.ready; });
  if (!ready) return;
  if (helper.working == 0 || helper.older_than_server) {
    s.log("update: installing " + *ready + " by itself (" +
          (helper.working == 0 ? "no card is working" : "the helper is older than the server") + ")");
    (void)install_update_now(s);
    return;
  }
  if (update_store().with([](UpdateMemory& m) { return m.later; })) {
    s.log("update: " + *ready + " waits for tonight (the person chose later)");
    return;
  }
  s.log("update: " + *ready + " is ready; asking first (" + std::to_string(helper.working) + " cards working)");
  ask_person(s, *ready);
}

Status install_update_now(AppState& s) {
  // Once quitting has begun, only the quit sequence installs.
  if (s.quitting.load()) return fail("Tolvey is quitting.");
  // The install under way took the package; another one waits for the next.
  if (installing.exchange(true)) return fail(kBeingUpdated);
  const FlagRelease release_install{&installing};
  auto taken = ready_update().take();
  if (!taken) return fail("No new Tolvey is ready yet.");
  auto& [release, package] = *taken;
  s.log("update: installing " + release.version);
  save_window_frames(s);
  update_prefs(s.prefs_path, [](Prefs& p) { p.later_version.reset(); });
  Status done = verify_and_install(s, release, package, false);
  if (done.ok()) {
    s.log("update: " + release.version + " is in place: restarting");
    stop_dictation(s);
    s.app.restart();
    return {};
  }
  if (s.quitting.load()) {
    // Not a failure of the package: the quit stops the helper for good.
    s.log("update: " + release.version + " is not installed: the app is quitting");
    return done;
  }
  record_failed_install(s, release.version, done.error(), true);
  return done;
}

void maybe_install_update(AppState& s, const HelperState& helper) {
  const UpdateMemory m = update_store().get();
  if (!m.ready) return;
  if (!helper.older_than_server && !(m.later && helper.working == 0 && helper.state == "running")) return;
  // Called on the thread that reads the helper's output: the install, which
  // stops the helper and waits for its answer, runs on the blocking pool,
  // one at a time however many events come meanwhile.
  if (install_queued.exchange(true)) return;
  s.app.tasks().spawn_blocking(
      [ref = s.shared_from_this(), queued = std::make_shared<FlagRelease>(&install_queued)] {
        (void)install_update_now(*ref);
      });
}

void install_update_at_quit(AppState& s) {
  const UpdateMemory m = update_store().get();
  // Only a version the person put off waits for quit.
  if (!m.later || !m.ready) return;
  if (installing.exchange(true)) {
    s.log("update: an install is under way: none at quit");
    return;
  }
  const FlagRelease release_install{&installing};
  auto taken = ready_update().take();
  if (!taken) return;
  auto& [release, package] = *taken;
  s.log("update: installing " + release.version + " at quit");
  Status done = verify_and_install(s, release, package, true);
  if (done.ok()) {
    // The person asked to quit: the new copy starts next time, and the quit
    // goes on to end this one.
    s.log("update: " + release.version + " is in place and starts next time");
    return;
  }
  s.log("update: install at quit failed: " + done.error());
}

void note_update_later(AppState& s) {
  const auto ready = update_store().with([](UpdateMemory& m) { return m.ready; });
  if (!ready) {
    s.log("update: the person closed the failed-install note");
    return;
  }
  s.log("update: the person chose later for " + *ready);
  update_store().with([](UpdateMemory& m) { m.later = true; });
  update_prefs(s.prefs_path, [&](Prefs& p) { p.later_version = *ready; });
  publish_update_state(s);
}

Result<Json> cmd_update_state(AppState& s, platform::Call&) { return serialize_update_state(update_state_snapshot(s)); }

Result<Json> cmd_update_later(AppState& s, platform::Call&) {
  note_update_later(s);
  if (std::holds_alternative<screens::Update>(s.screen.current())) go_to_server(s);
  return Json(nullptr);
}

Result<Json> cmd_update_retry(AppState& s, platform::Call&) {
  s.log("update: the person chose to try the update again");
  spawn_update_task(s);
  return Json(nullptr);
}

Result<Json> cmd_update_restart(AppState& s, platform::Call&) {
  Status done = install_update_now(s);
  if (done.ok()) return Json(nullptr);
  // An earlier failure shows in the update state; an install under way
  // has not failed, so the person is told of it whatever came before.
  if (!update_store().get().failure || done.error() == kBeingUpdated) return std::move(done).take_error();
  return Json(nullptr);
}

}  // namespace tolvey
