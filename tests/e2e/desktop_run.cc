#include "tests/e2e/desktop_run.h"

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "common/fileio.h"
#include "platform/gtk/gtk_app.h"
#include "platform/gtk/page_probe.h"
#include "shell/commands.h"
#include "shell/program.h"
#include "shell/quit.h"
#include "shell/setup.h"

extern char** environ;

namespace tolvey::e2e {

namespace {

// The folder ctest names, else the one this test was built for.
fs::path env_dir(const char* name, const char* built) {
  const char* v = std::getenv(name);
  return v && *v ? fs::path(v) : fs::path(built);
}

// Runs the main context until nothing is pending: work posted late by a
// driver call then runs while the app still exists, not in the next run.
void drain_main_context() {
  for (int i = 0; i < 1000 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
}

// A run restarts the program by running its command line again: inside a
// test that would be the test program. Such a start finds this mark and
// fails, so a restart that should not happen never passes unseen.
const char* const kInRunMark = "TOLVEY_E2E_IN_RUN";
const bool restarted_by_a_run = [] {
  if (!std::getenv(kInRunMark)) return false;
  std::fprintf(stderr, "The program restarted itself during an end-to-end run.\n");
  std::_Exit(1);
}();

}  // namespace

fs::path build_dir() { return env_dir("TOLVEY_BUILD_DIR", TOLVEY_E2E_BUILD_DIR); }
fs::path source_dir() { return env_dir("TOLVEY_SOURCE_DIR", TOLVEY_E2E_SOURCE_DIR); }

RunFolders::RunFolders() {
  std::string pattern = (fs::temp_directory_path() / "tolvey-e2e-XXXXXX").string();
  root = mkdtemp(pattern.data());
  home = root / "home";
  data = root / "data";
  runtime = root / "run";
  for (const auto& d : {home, data, runtime, root / "config", root / "share", root / "cache"})
    fs::create_directories(d);
  chmod(runtime.c_str(), 0700);
}

RunFolders::~RunFolders() {
  std::error_code ec;
  fs::remove_all(root, ec);
}

std::vector<std::string> RunFolders::env() const {
  return {"TOLVEY_HOME=" + home.string(),
          "TOLVEY_APP_DATA=" + data.string(),
          "XDG_RUNTIME_DIR=" + runtime.string(),
          "XDG_CONFIG_HOME=" + (root / "config").string(),
          "XDG_DATA_HOME=" + (root / "share").string(),
          "XDG_CACHE_HOME=" + (root / "cache").string()};
}

void RunFolders::apply_env() const {
  for (const auto& e : env()) {
    const auto eq = e.find('=');
    setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
  }
  // GLib reads the data and cache folders once per process, and WebKit's
  // network process may still write there after a run: in-process runs keep
  // them in the build folder, one per test program, reused on every run.
  const fs::path web = build_dir() / "e2e-web" / fs::read_symlink("/proc/self/exe").filename();
  setenv("XDG_DATA_HOME", (web / "share").c_str(), 1);
  setenv("XDG_CACHE_HOME", (web / "cache").c_str(), 1);
}

void RunFolders::name_server(const std::string& address) const {
  std::ofstream(home / "config.json") << "{\"webUrl\":\"" << address << "\"}\n";
}

std::string RunFolders::log() const { return read_file(data / "tolvey-app.log").value_or(""); }

std::vector<pid_t> RunFolders::helper_pids() const {
  std::vector<pid_t> pids;
  std::istringstream lines(read_file(home / "fake-helper-runs.jsonl").value_or(""));
  for (std::string line; std::getline(lines, line);) {
    Json run = Json::parse(line, nullptr, false);
    if (run.is_object() && run.contains("pid") && run["pid"].is_number_integer()) pids.push_back(run["pid"]);
  }
  return pids;
}

bool wait_until(const std::function<bool()>& done, milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
}

bool process_runs(pid_t pid) {
  if (pid <= 0 || kill(pid, 0) != 0) return false;
  // A zombie has ended; only its parent has not reaped it yet.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

Program::Program(const fs::path& exe, const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::vector<std::string> argv_text{exe.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // This process's environment with the run's own values in place of its.
  std::vector<std::string> env_text = env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    const auto name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const auto& own : env) replaced = replaced || own.starts_with(name);
    if (!replaced) env_text.emplace_back(entry);
  }
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  if (posix_spawn(&pid_, exe.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
}

Program::~Program() {
  if (pid_ <= 0 || ended_) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

bool Program::ended() {
  if (pid_ <= 0 || ended_) return true;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
  ended_ = true;
  code_ = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  return true;
}

int Program::wait_exit(milliseconds limit) {
  if (pid_ <= 0 || !wait_until([&] { return ended(); }, limit)) return -1;
  return code_;
}

Driver::Driver(platform::App& a, AppRef s, const RunFolders& f) : app(a), state(std::move(s)), folders(f) {}

Result<Json> Driver::js(std::string_view label, const std::string& body, milliseconds limit) {
  return platform::gtk::run_in_page(app, label, body, limit);
}

bool Driver::wait_js(std::string_view label, const std::string& body, milliseconds limit) {
  // A page that is loading anew answers nothing for a moment: each try is
  // short, and the limit counts for all of them.
  return wait_until(
      [&] {
        auto r = js(label, body, 10s);
        return r.ok() && *r == Json(true);
      },
      limit);
}

bool Driver::wait_log(std::string_view text, milliseconds limit) {
  return wait_until([&] { return folders.log().find(text) != std::string::npos; }, limit);
}

std::string Driver::url(std::string_view label) {
  auto w = app.window(label);
  if (!w) return "";
  auto u = w->url();
  return u.ok() ? *u : "";
}

Status Driver::press(std::string_view label, std::string_view text) {
  auto where = js(label, "const want = " + js_text(text) + R"(;
const b = [...document.querySelectorAll('button')].find(
    (e) => e.textContent.trim() === want || e.getAttribute('aria-label') === want);
if (!b) return null;
const r = b.getBoundingClientRect();
return { x: r.left + r.width / 2, y: r.top + r.height / 2 };)");
  if (!where.ok()) return std::move(where).take_error();
  if (!where->is_object()) return fail("No button " + std::string(text) + " on the page.");
  return platform::gtk::click_in_page(app, label, (*where)["x"].get<double>(), (*where)["y"].get<double>());
}

Status Driver::snapshot(std::string_view label, const std::string& name) {
  const fs::path folder = build_dir() / "screens";
  std::error_code ec;
  fs::create_directories(folder, ec);
  return platform::gtk::save_page_png(app, label, folder / (name + ".png"));
}

std::vector<Driver::Seen> Driver::seen() const {
  std::lock_guard lock(mu_);
  return seen_;
}

int Driver::count(std::string_view label, std::string_view command, bool allowed) const {
  std::lock_guard lock(mu_);
  int n = 0;
  for (const auto& c : seen_) n += c.label == label && c.command == command && c.allowed == allowed;
  return n;
}

void Driver::record(Seen call) {
  std::lock_guard lock(mu_);
  seen_.push_back(std::move(call));
}

std::string js_text(std::string_view text) { return Json(std::string(text)).dump(); }

int run_desktop(const RunFolders& folders, const std::function<void(Driver&)>& drive,
                const std::vector<std::string>& args, milliseconds watchdog) {
  folders.apply_env();
  auto program = make_program();
  if (!program.ok()) {
    ADD_FAILURE() << program.error();
    return -1;
  }
  tolvey::Program& p = **program;
  AppRegistry& registry = p.registry;
  std::unique_ptr<Driver> driver;  // made by set-up, on the main thread

  // As main assembles it; the check also tells the driver what went through
  // the channel.
  std::vector<std::string> command_line = {fs::read_symlink("/proc/self/exe").string()};
  command_line.insert(command_line.end(), args.begin(), args.end());
  platform::AppConfig config = program_config(p, command_line);
  config.check = [&driver, check = config.check](const platform::CallOrigin& o, std::string_view command) {
    Status s = check(o, command);
    if (driver) driver->record({o.label, std::string(command), o.url, s.ok()});
    return s;
  };

  auto app = platform::gtk::build_app(std::move(config));
  if (!app.ok() || !*app) {
    ADD_FAILURE() << "the app was not built: " << (app.ok() ? "another copy runs" : app.error());
    return -1;
  }
  const SetupInput input = program_setup(p, folders.home, started_hidden(args));

  std::thread driving;
  // The helper keepers of this run. Their threads report the helper's end
  // after the quit has stopped it: the run waits for them before the app and
  // its state go (the program itself ends its process there).
  std::mutex keepers_mu;
  std::vector<KeeperHandle> keepers;
  auto note_keeper = [&](const AppState& s) {
    if (auto k = s.keeper.get()) {
      std::lock_guard lock(keepers_mu);
      keepers.push_back(std::move(k));
    }
  };
  struct Watch {
    platform::App* app;
    bool fired = false;
  } watch{app->get()};
  const guint watchdog_source = g_timeout_add(
      static_cast<guint>(watchdog.count()),
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Watch*>(data);
        ADD_FAILURE() << "the run did not end in time";
        w->fired = true;
        w->app->exit(9);
        return G_SOURCE_REMOVE;
      },
      &watch);

  setenv(kInRunMark, "1", 1);
  const int code = (*app)->run(
      [&](platform::App& a) {
        setup_app(a, input);
        auto state = registry.get();
        note_keeper(*state);
        driver = std::make_unique<Driver>(a, state, folders);
        driving = std::thread([&drive, &note_keeper, d = driver.get(), weak = std::weak_ptr<AppState>(state)] {
          drive(*d);
          if (auto s = weak.lock()) note_keeper(*s);
          // Done: quit as the tray would, unless the run already ends.
          platform::gtk::post_to_main_context([weak] {
            if (auto s = weak.lock(); s && !s->quitting.load()) quit_app_now(*s);
          });
        });
      },
      [&](platform::App&, platform::RunEvent& e) {
        auto state = registry.get();
        run_event(state.get(), e);
      });
  unsetenv(kInRunMark);
  if (!watch.fired) g_source_remove(watchdog_source);
  if (driving.joinable()) driving.join();
  for (const auto& k : keepers)
    if (!k->wait_thread_end(std::chrono::seconds(20))) ADD_FAILURE() << "a helper keeper's thread did not end";
  drain_main_context();
  return code;
}

}  // namespace tolvey::e2e
