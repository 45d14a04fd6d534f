#include "shell/page_watch.h"

#include <thread>
#include <vector>

#include "common/url.h"
#include "common/utf8.h"
#include "stamp/build_stamp.h"
#include "shell/app_state.h"
#include "platform/tasks.h"
#include "shell/log.h"
#include "shell/windows.h"

namespace tolvey {

namespace {

using std::chrono::seconds;

// Whole seconds from `then` to `now`; never negative.
long long whole_seconds(WatchTime then, WatchTime now) {
  const auto s = std::chrono::duration_cast<seconds>(now - then).count();
  return s < 0 ? 0 : s;
}

// A page's text as the watch keeps it: valid UTF-8 without control
// characters (no line break can reach the log), at most 120 characters.
std::string clean_text(std::string_view text) {
  const std::string valid = decode_lossy(text);
  std::string out;
  std::size_t pos = 0, kept = 0;
  while (pos < valid.size() && kept < kWatchTextLimit) {
    const char32_t c = next_scalar(valid, pos);
    if (is_control(c)) continue;
    append_utf8(out, c);
    ++kept;
  }
  return out;
}

// The path of an address, without query and fragment; empty when it does
// not parse.
std::string path_of(std::string_view url) {
  const auto parsed = parse_url(url);
  return parsed ? parsed->pathname() : "";
}

std::string app_build(const AppState& state) { return stamp_label(state.app_version); }

std::string now_stamp(const AppState& state) { return utc_stamp(unix_seconds(state.page_watch.wall->wall())); }

// Runs `change` on the entry of `label`, made empty when there is none.
template <class F>
auto with_entry(AppState& state, const std::string& label, F change) {
  std::lock_guard lock(state.page_watch.mu);
  auto it = state.page_watch.entries.try_emplace(label).first;
  return change(it->second);
}

void page_watch_thread(std::weak_ptr<AppState> weak, std::shared_ptr<PageWatch::Stop> stop) {
  platform::set_thread_name("page-watch");
  WatchTime last;
  if (auto s = weak.lock()) last = s->page_watch.now();
  for (;;) {
    {
      std::unique_lock lock(stop->mu);
      if (stop->cv.wait_for(lock, kWatchTick, [&] { return stop->stopped; })) return;
    }
    // Held only for the tick, so a state let go of (tests) ends the thread.
    auto state = weak.lock();
    if (!state || state->quitting.load()) return;
    const WatchTime now = state->page_watch.now();
    if (now - last > kWatchSleepGap) watch_after_sleep(*state, now);
    watch_check(*state, now);
    last = now;
  }
}

// The text of a status line from a copy of the entry.
std::string status_line(const AppState& state, const std::string& label, const WatchEntry& e, WatchTime now,
                        bool on_screen) {
  std::string page;
  if (e.loading) {
    page = "loading (" + e.loading->what + ") for " + std::to_string(whole_seconds(e.loading->since, now)) + " s";
  } else if (e.answers) {
    page = "page build " + e.build.value_or("not reported yet");
  } else {
    page = "the app's own screens, build " + e.build.value_or(app_build(state));
  }
  const std::string at = e.at ? " at " + *e.at : "";
  const std::string heard = e.heard ? "heard " + std::to_string(whole_seconds(*e.heard, now)) + " s ago" : "not heard";
  return "window " + label + ": " + page + at + "; " + heard + "; " + (on_screen ? "visible" : "hidden") +
         "; app build " + app_build(state);
}

}  // namespace

PageWatch::PageWatch() = default;

PageWatch::~PageWatch() {
  std::lock_guard lock(stop->mu);
  stop->stopped = true;
  stop->cv.notify_all();
}

std::optional<WatchEntry> PageWatch::entry(std::string_view label) const {
  std::lock_guard lock(mu);
  auto it = entries.find(label);
  if (it == entries.end()) return std::nullopt;
  return it->second;
}

void PageWatch::forget(std::string_view label) {
  std::lock_guard lock(mu);
  if (auto it = entries.find(label); it != entries.end()) entries.erase(it);
}

void start_page_watch(const std::shared_ptr<AppState>& state) {
  try {
    std::thread(page_watch_thread, std::weak_ptr<AppState>(state), state->page_watch.stop).detach();
  } catch (const std::system_error& e) {
    // The program runs on unwatched: the watch only ever reports.
    state->log(std::string("windows: the page watch could not start: ") + e.what());
  }
}

void watch_begin(AppState& state, const std::string& label, std::string_view what) {
  const WatchTime now = state.page_watch.now();
  with_entry(state, label, [&](WatchEntry& e) {
    e.loading = WatchEntry::Loading{std::string(what), now};
    e.heard.reset();
    e.load_raised = false;
    e.silence_raised = false;
  });
}

void on_page_load(AppState& state, const std::string& label, const std::string& url) {
  const WatchTime now = state.page_watch.now();
  const bool own = is_own_screens_url(state, url);
  const std::string build = app_build(state);
  const std::string at(cut_chars(path_of(url), kWatchTextLimit));
  with_entry(state, label, [&](WatchEntry& e) {
    e.loading.reset();
    e.load_raised = false;
    e.silence_raised = false;
    e.heard = now;
    e.answers = !own;
    e.at = at;
    if (own) {
      e.build = build;
      e.logged = now;
    } else {
      e.build.reset();
    }
  });
  if (own) state.log("window " + label + ": loaded the app's own screens, build " + build);
}

void watch_note_build(AppState& state, const std::string& label, std::string_view build, std::string_view at) {
  const WatchTime now = state.page_watch.now();
  const std::string b = clean_text(build);
  const std::string path = clean_text(at);
  const bool changed = with_entry(state, label, [&](WatchEntry& e) {
    const bool changed = !e.build || *e.build != b;
    e.loading.reset();
    e.load_raised = false;
    e.silence_raised = false;
    e.heard = now;
    e.answers = true;
    e.at = path;
    e.build = b;
    if (changed) e.logged = now;
    return changed;
  });
  if (changed) state.log("window " + label + ": page build " + b + " at " + path + "; app build " + app_build(state));
}

void watch_after_sleep(AppState& state, WatchTime now) {
  {
    std::lock_guard lock(state.page_watch.mu);
    for (auto& [label, e] : state.page_watch.entries) {
      if (e.loading) e.loading->since = now;
      if (e.heard) e.heard = now;
    }
  }
  state.log("windows: the computer slept: the watch starts its clocks again");
}

void watch_check(AppState& state, WatchTime now) {
  std::vector<std::string> labels;
  {
    std::lock_guard lock(state.page_watch.mu);
    for (const auto& [label, e] : state.page_watch.entries) labels.push_back(label);
  }
  for (const std::string& label : labels) {
    auto window = state.app.window(label);
    if (!window) {
      state.page_watch.forget(label);
      continue;
    }
    // Asked every tick: no geometry, which would cost round trips to the display.
    const auto st = window->state_without_geometry();
    const bool on_screen = st.ok() && st->visible && !st->minimized;

    bool load_due = false, silence_due = false;
    std::optional<WatchEntry> status;
    {
      std::lock_guard lock(state.page_watch.mu);
      auto it = state.page_watch.entries.find(label);
      if (it == state.page_watch.entries.end()) continue;
      WatchEntry& e = it->second;
      if (e.loading) {
        if (now - e.loading->since > kWatchLoadLimit && !e.load_raised) {
          e.load_raised = true;
          load_due = true;
        }
      } else if (e.heard && e.answers && on_screen && !e.silence_raised && now - *e.heard > kWatchSilenceLimit) {
        e.silence_raised = true;
        silence_due = true;
      }
      if (!e.logged || now - *e.logged >= kWatchStatusEvery) {
        e.logged = now;
        status = e;
      }
    }

    const std::string where = "window " + label;
    if (silence_due) {
      std::optional<std::string> build, at;
      {
        std::lock_guard lock(state.page_watch.mu);
        if (auto it = state.page_watch.entries.find(label); it != state.page_watch.entries.end()) {
          build = it->second.build;
          at = it->second.at;
        }
      }
      state.note_problem("A window's page stopped answering", where,
                         "The " + label + " window is on screen and its page has said nothing for " +
                             std::to_string(kWatchSilenceLimit.count() / 60) +
                             " minutes (it should every minute), at " + now_stamp(state) + ". It was running page build " +
                             build.value_or("(not reported yet)") + " at " + at.value_or("(unknown)") + ". App build " +
                             app_build(state) + ".");
    }
    if (load_due) {
      std::string what;
      {
        std::lock_guard lock(state.page_watch.mu);
        if (auto it = state.page_watch.entries.find(label); it != state.page_watch.entries.end() && it->second.loading)
          what = it->second.loading->what;
      }
      std::string shows;
      if (const auto url = window->url(); url.ok()) {
        if (const auto parsed = parse_url(*url))
          shows = parsed->scheme + "://" + parsed->hostname() + parsed->pathname();
      }
      state.note_problem("A window's page did not finish loading", where,
                         "The " + label + " window started a load (" + what + ") and it had not finished after " +
                             std::to_string(kWatchLoadLimit.count()) + " seconds, at " + now_stamp(state) +
                             ". The window shows " + shows + ". App build " + app_build(state) + ".");
    }
    if (status) state.log(status_line(state, label, *status, now, on_screen));
  }
}

Result<Json> report_build(AppState& state, platform::Call& call) {
  auto build = platform::arg_text(call, "build");
  if (!build.ok()) return std::move(build).take_error();
  auto window = state.app.window(call.origin.label);
  if (!window) return fail("The window is gone.");
  auto url = window->url();
  if (!url.ok()) return std::move(url).take_error();
  watch_note_build(state, call.origin.label, *build, path_of(*url));
  return Json(nullptr);
}

}  // namespace tolvey
