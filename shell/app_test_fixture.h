// The desktop program's app over the fake window layer, in a folder of its
// own: helper home, data folder, program folder (with or without the fake
// helper beside the program), the real permission check and dispatch, and a
// test HTTP server that answers as a Tolvey.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/fileio.h"
#include "common/json.h"
#include "config/builtin_config.h"
#include "config/capabilities.h"
#include "config/permissions.h"
#include "config/screen_assets.h"
#include "follow/follow_memory.h"
#include "common/test_dir.h"
#include "platform/fake/fake_app.h"
#include "shell/app_state.h"
#include "shell/app_update.h"
#include "shell/commands.h"
#include "shell/prefs.h"
#include "shell/quit.h"
#include "shell/setup.h"
#include "shell/start.h"
#include "shell/windows.h"
#include "tools/testserver/test_server.h"
#include "voice/model/speech_models.h"
#include "voice/whisper/fake_audio_host.h"

namespace tolvey::apptest {

namespace fs = std::filesystem;
using platform::fake::FakeApp;
using platform::fake::FakeWindow;

// A description file as a Tolvey serves it.
inline std::string server_file_body(const std::string& name) {
  return R"({"tolvey":1,"name":")" + name + R"(","web":"w","api":"a","anonKey":"k"})";
}

// A test HTTP server that answers as a Tolvey named `name`.
struct Tolvey {
  explicit Tolvey(const std::string& name) { server.route("/tolvey-app.json", {.body = server_file_body(name)}); }
  std::string address() const { return server.address(); }
  TestServer server;
};

struct AppOptions {
  bool hidden = false;
  bool helper_beside = false;       // the fake helper lies beside the program
  std::vector<std::string> args;    // after the program path (deep links)
};

class AppFixture {
 public:
  explicit AppFixture(AppOptions options = {}) : options_(std::move(options)) {
    // The follow memory is one per process; each test starts from a fresh one.
    follow_store().update([](FollowMemory& m) { m = FollowMemory{}; });
    update_settings().loop = false;  // the update loop's own checks stay out of these tests
    fs::create_directories(program_dir);
    if (options_.helper_beside) {
      fs::copy_file(FAKE_HELPER, program_dir / "tolvey");
      write_text(program_dir / "helper" / "helper.json", R"x({"build":"0.1.2 (2026-01-01, fake123)"})x");
    }
    auto ctx = build_context(screen_assets(), 0);
    EXPECT_TRUE(ctx.ok());
    auto perms = Permissions::create(ctx->permissions.manifests, ctx->permissions.capabilities);
    EXPECT_TRUE(perms.ok());
    perms_ = std::move(perms).value();

    platform::AppConfig config;
    config.identifier = "com.tolvey.desktop";
    config.product_name = "Tolvey";
    config.args = {program().string()};
    for (const auto& a : options_.args) config.args.push_back(a);
    config.autostart_args = {"--hidden"};
    config.deep_link_schemes = {"tolvey"};
    Permissions* p = perms_.get();
    config.check = [p](const platform::CallOrigin& o, std::string_view command) {
      return p->check({o.label, o.url, o.local}, command);
    };
    config.handler = [this](platform::Call& call) {
      auto s = registry.get();
      return s && invoke_handler(s, call);
    };
    platform::AppPaths paths;
    paths.home = root / "user";
    paths.data_dir = xdg_data;
    paths.log_dir = xdg_logs;
    paths.runtime_dir = root / "run";
    paths.autostart_dir = root / "autostart";
    paths.exe = program();
    app = std::make_unique<FakeApp>(std::move(config), std::move(paths));
  }

  ~AppFixture() {
    // No helper outlives its test.
    if (state) {
      track_keeper();
      stop_keeper(state->keeper);
    }
    // A stopped keeper's thread still reports its last states to the app.
    for (const auto& k : keepers_) EXPECT_TRUE(k->wait_thread_end(std::chrono::seconds(20)));
    settle();
    // Threads of the program's own (a keeper stopping on a thread of its
    // own) end before the window layer goes.
    for (int i = 0; i < 2000 && state && state.use_count() > 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      settle();
    }
  }

  // The app state as set-up makes it, with TOLVEY_APP_DATA as `data`, but
  // without the start decision.
  AppState& make_state() {
    AppStateInit init;
    init.app = app.get();
    init.permissions = perms_.get();
    init.helper_home = home;
    init.data_dir = data;
    init.log_path = data / "tolvey-app.log";
    init.app_version = "0.1.2";
    init.hidden = options_.hidden;
    state = std::make_shared<AppState>(std::move(init));
    // Dictation on a scripted sound server without microphones, with models
    // from an address where nothing listens, opening no settings program.
    voice_models.assign(voice::speech_models().begin(), voice::speech_models().end());
    for (voice::SpeechModel& m : voice_models) m.address = voice_model_address;
    state->voice_services.audio = &voice_audio;
    state->voice_services.models = voice_models;
    state->voice_services.open_settings = [] { return Status(); };
    fill_keeper_host(*state);
    registry.set(state);
    return *state;
  }

  // Remembers the running keeper, so the fixture waits for its thread.
  void track_keeper() {
    if (KeeperHandle k = state->keeper.get()) keepers_.push_back(std::move(k));
  }

  // What choosing a server first does: the server page's commands are
  // allowed and the address becomes the chosen server.
  void choose_server(const std::string& address) {
    allow_server_page(*perms_, state->server_page_allowed, address, [this](std::string_view t) { state->log(t); });
    state->chosen_server.set(address);
  }

  // The main window shows the server's page, which has reported its own
  // title bar and listens to `events`.
  void server_page_shown(const std::string& address, const std::vector<std::string>& events = {}) {
    ensure_main_window(*state);
    state->set_screen(screens::Server{});
    load("main", address + "/", events);
    state->own_bar_windows.with([](auto& set) { set.insert("main"); });
  }

  // Set-up itself, through the fake's run loop.
  void run_setup() {
    SetupInput input{home, "0.1.2", options_.hidden, perms_.get(), &registry};
    app->run([&](platform::App& a) { setup_app(a, input); },
             [this](platform::App&, platform::RunEvent& e) {
               auto s = registry.get();
               run_event(s.get(), e);
             });
    state = registry.get();
  }

  // Runs queued tasks and posted work until both are idle.
  void settle() {
    while (app->fake_tasks().run_all() + app->run_pending() > 0) {
    }
  }

  fs::path program() const { return program_dir / "tolvey-desktop"; }
  fs::path prefs_path() const { return state ? state->prefs_path : data / "prefs.json"; }
  Prefs prefs() const { return load_prefs(prefs_path()); }
  void set_prefs(const std::function<void(Prefs&)>& change) const {
    Prefs p = load_prefs(prefs_path());
    change(p);
    save_prefs(prefs_path(), p);
  }

  // The log's texts, without their time stamps.
  std::vector<std::string> log(const fs::path& file = {}) const {
    const auto text = read_file(file.empty() ? data / "tolvey-app.log" : file);
    std::vector<std::string> lines;
    if (!text) return lines;
    std::size_t at = 0;
    while (at < text->size()) {
      std::size_t end = text->find('\n', at);
      if (end == std::string::npos) end = text->size();
      const std::string line = text->substr(at, end - at);
      lines.push_back(line.size() > 21 ? line.substr(21) : line);
      at = end + 1;
    }
    return lines;
  }
  bool logged(const std::string& text) const {
    for (const auto& l : log())
      if (l == text) return true;
    return false;
  }
  int logged_starting(const std::string& prefix) const {
    int n = 0;
    for (const auto& l : log()) n += l.starts_with(prefix);
    return n;
  }

  Json screen() const { return screen_json(state->screen.current()); }
  FakeWindow* window(const std::string& label) const { return app->fake_window(label); }
  // The window's calls that begin with `prefix` ("navigate ").
  std::vector<std::string> calls(const std::string& label, const std::string& prefix) const {
    std::vector<std::string> out;
    if (FakeWindow* w = window(label))
      for (const auto& c : w->calls)
        if (c.starts_with(prefix)) out.push_back(c.substr(prefix.size()));
    return out;
  }

  // The window's page commits `url` and subscribes to `events`.
  void load(const std::string& label, const std::string& url, const std::vector<std::string>& events = {}) {
    app->load(label, url);
    int handler = 1;
    for (const auto& e : events) {
      auto r = app->invoke(label, "plugin:event|listen", {{"event", e}, {"handler", handler++}});
      EXPECT_TRUE(r->has_value() && (*r)->contains("value")) << e << ": " << (r->has_value() ? (*r)->dump() : "");
    }
  }
  // Payloads of `event` that reached the page of `label`.
  std::vector<Json> events(const std::string& label, const std::string& event) const {
    std::vector<Json> out;
    if (FakeWindow* w = window(label))
      for (const auto& m : w->delivered)
        if (m["event"]["event"] == event) out.push_back(m["event"]["payload"]);
    return out;
  }

  // A call from the page of `label`, answered at once or after the tasks ran.
  Json call(const std::string& label, const std::string& command, Json args = Json::object()) {
    auto reply = app->invoke(label, command, std::move(args));
    settle();
    EXPECT_TRUE(reply->has_value()) << command << " gave no reply";
    return reply->value_or(Json());
  }

  std::string local_page() const { return app->local_url("/index.html"); }

  TestDir root;
  fs::path home = root / "home";
  fs::path data = root / "data";
  fs::path xdg_data = root / "xdg-data";
  fs::path xdg_logs = root / "xdg-logs";
  fs::path program_dir = root / "app";
  voice::FakeAudioHost voice_audio;
  std::string voice_model_address = "http://127.0.0.1:" + std::to_string(closed_port()) + "/model.bin";
  std::vector<voice::SpeechModel> voice_models;
  AppRegistry registry;
  std::unique_ptr<FakeApp> app;
  AppRef state;

 private:
  AppOptions options_;
  std::unique_ptr<Permissions> perms_;
  std::vector<KeeperHandle> keepers_;
};

// Serves the main thread until `done` holds, for at most 20 s.
template <class F>
bool pump_until(AppFixture& f, F done) {
  for (int i = 0; i < 4000; ++i) {
    f.settle();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace tolvey::apptest
