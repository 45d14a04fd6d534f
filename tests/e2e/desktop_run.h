// The desktop program, whole, in a test: its own folders, the real program as
// a child process, or the program assembled in the test's process as its
// main does, with a driver thread that works its windows' pages like a person.
//
// Every wait here has a limit, generous for shared machines: a test that
// needs a window and has no display fails (it never skips).
//
// Thread-safety: RunFolders and the free functions, any thread; Driver, its
// own thread (never the main one, whose loop it waits for).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "platform/app.h"
#include "shell/app_state.h"

namespace tolvey::e2e {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

// Limits of waits: long enough for a loaded machine, short enough to fail.
inline constexpr milliseconds kPageLimit = 60s;
inline constexpr milliseconds kQuitLimit = 60s;

// The build folder (TOLVEY_BUILD_DIR) and the source tree (TOLVEY_SOURCE_DIR).
fs::path build_dir();
fs::path source_dir();

// Private folders of one run under a new temporary folder, removed at the
// end: the helper's home, the app's data, a 0700 runtime folder and XDG
// folders of its own, so the run touches nothing of the user's.
struct RunFolders {
  RunFolders();
  ~RunFolders();
  RunFolders(const RunFolders&) = delete;
  RunFolders& operator=(const RunFolders&) = delete;

  fs::path root, home, data, runtime;

  // "NAME=value" texts for the program's environment.
  std::vector<std::string> env() const;
  // The same, set in this process (for a run in it), but for the data and
  // cache folders of WebKit, which stay in the build folder.
  void apply_env() const;
  // Writes the helper's config.json naming `address`.
  void name_server(const std::string& address) const;
  std::string log() const;
  // The process ids of the helpers started in this home, in order.
  std::vector<pid_t> helper_pids() const;
};

// Polls `done` every 50 ms until it holds or `limit` passes.
bool wait_until(const std::function<bool()>& done, milliseconds limit);
// Whether `pid` names a process that runs (a zombie counts as gone).
bool process_runs(pid_t pid);

// The real program as a child process.
class Program {
 public:
  Program(const fs::path& exe, const std::vector<std::string>& args, const std::vector<std::string>& env);
  ~Program();  // kills it (and waits) when it still runs
  pid_t pid() const { return pid_; }
  // Waits for the end at most `limit`: the exit code, or -1 when it still
  // runs, or 128 + signal when a signal ended it.
  int wait_exit(milliseconds limit);
  // Whether it has ended (reaping it once it has).
  bool ended();

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int code_ = -1;
};

// One in-process run: how the test sees the program while its loop runs.
class Driver {
 public:
  Driver(platform::App& app, AppRef state, const RunFolders& folders);

  platform::App& app;
  const AppRef state;
  const RunFolders& folders;

  // Runs `body` as an async function in the page of window `label`.
  Result<Json> js(std::string_view label, const std::string& body, milliseconds limit = kPageLimit);
  // Polls `body` until it returns true; false when the limit passed.
  bool wait_js(std::string_view label, const std::string& body, milliseconds limit = kPageLimit);
  bool wait_log(std::string_view text, milliseconds limit = kPageLimit);
  // The committed address of the page of window `label`, or "".
  std::string url(std::string_view label);

  // Presses the page's button whose text (or accessible label) is `text`
  // with a real click at its middle.
  Status press(std::string_view label, std::string_view text);
  // Saves a PNG of the window's page as <build>/screens/<name>.png.
  Status snapshot(std::string_view label, const std::string& name);

  // What came through the command channel: every call the permission check
  // saw, whether it let it through, and from which page.
  struct Seen {
    std::string label, command, url;
    bool allowed = false;
  };
  std::vector<Seen> seen() const;
  // How many calls of `command` from window `label` the check let through
  // (allowed) or refused.
  int count(std::string_view label, std::string_view command, bool allowed = true) const;
  void record(Seen call);

 private:
  mutable std::mutex mu_;
  std::vector<Seen> seen_;
};

// `text` as a JavaScript string literal.
std::string js_text(std::string_view text);

// Runs the program in this process on this thread, as its main does, with the
// given command line after the program path. Once set-up is done, `drive`
// runs on a thread of its own; when it returns and the program still runs, it
// quits as the tray's quit does. A run still going after `watchdog` is ended
// with a failure. Returns the run loop's exit code.
int run_desktop(const RunFolders& folders, const std::function<void(Driver&)>& drive,
                const std::vector<std::string>& args = {}, milliseconds watchdog = 300s);

}  // namespace tolvey::e2e
