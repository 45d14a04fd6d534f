// The watch over the page of each window: a load that does not finish in
// 45 s and a server page on screen that says nothing for more than five
// minutes become problems (once each), and every five minutes each window
// gets a status line in the log. A page is heard from when it finishes
// loading and when it reports its build (report_build, about once a minute).
//
//   watch_begin(state, "main", kWatchServerPage);   // before navigating
//   on_page_load(state, "main", url);                // the load finished
//   watch_note_build(state, "main", build, path);    // report_build
//   start_page_watch(state);                         // the 15 s tick
//
// Time is boot time (it runs on while the computer sleeps), so a sleep shows
// as a gap between two ticks and restarts the clocks instead of counting as
// silence.
//
// Thread-safety: every function, any thread. The table's lock is held only
// while entries are read or changed, never while a window is asked, a line
// logged or a problem noted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/json.h"
#include "common/result.h"
#include "platform/boot_clock.h"
#include "platform/channel.h"

namespace tolvey {

struct AppState;

using WatchTime = platform::BootClock::time_point;

inline constexpr std::chrono::seconds kWatchTick{15};
inline constexpr std::chrono::seconds kWatchSleepGap{60};
inline constexpr std::chrono::seconds kWatchLoadLimit{45};
inline constexpr std::chrono::seconds kWatchSilenceLimit{300};
inline constexpr std::chrono::seconds kWatchStatusEvery{300};
inline constexpr std::size_t kWatchTextLimit = 120;  // characters kept of a build or a path

// What a window was told to show when its load began.
inline constexpr std::string_view kWatchWindowMade = "the window was made";
inline constexpr std::string_view kWatchOwnScreens = "the app's own screens";
inline constexpr std::string_view kWatchServerPage = "the server's page";

struct WatchEntry {
  struct Loading {
    std::string what;
    WatchTime since;
  };
  std::optional<Loading> loading;   // a load in progress
  std::optional<std::string> build; // last reported (own screens: the app's build label)
  std::optional<std::string> at;    // path of the address at the last load or report
  std::optional<WatchTime> heard;   // last finished load or build report
  std::optional<WatchTime> logged;  // last status or new-build line
  bool answers = false;             // the page is expected to report its build
  bool load_raised = false;
  bool silence_raised = false;
};

// The app state's table of watched windows, with its time sources.
class PageWatch {
 public:
  PageWatch();
  ~PageWatch();  // lets the watch thread end at its next wake-up
  PageWatch(const PageWatch&) = delete;
  PageWatch& operator=(const PageWatch&) = delete;

  // Time sources; tests replace them before the watch is used.
  std::function<WatchTime()> now = [] { return platform::BootClock::now(); };
  const Clock* wall = &real_clock();

  std::optional<WatchEntry> entry(std::string_view label) const;  // a copy
  void forget(std::string_view label);

  // The watch thread's wake-up: it sleeps a tick, or until the table goes.
  struct Stop {
    std::mutex mu;
    std::condition_variable cv;
    bool stopped = false;
  };
  std::shared_ptr<Stop> stop = std::make_shared<Stop>();

  mutable std::mutex mu;
  std::map<std::string, WatchEntry, std::less<>> entries;
};

// Starts the watch thread ("page-watch"); it ends at the first tick after
// `quitting` is set. The thread is never joined.
void start_page_watch(const std::shared_ptr<AppState>& state);

void watch_begin(AppState& state, const std::string& label, std::string_view what);
// A page of `label` finished loading `url`.
void on_page_load(AppState& state, const std::string& label, const std::string& url);
void watch_note_build(AppState& state, const std::string& label, std::string_view build, std::string_view at);
// The watch thread's steps.
void watch_after_sleep(AppState& state, WatchTime now);
void watch_check(AppState& state, WatchTime now);

// The command report_build: the calling window's current address and the
// page's build go to `watch_note_build`.
[[nodiscard]] Result<Json> report_build(AppState& state, platform::Call& call);

}  // namespace tolvey
