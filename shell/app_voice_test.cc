// The dictation commands through the real dispatch and window layer (fake
// backend): events reach the starting window's page only, and the quit
// sequence's stop_dictation ends a session from the main thread.
#include <thread>

#include "shell/app_test_fixture.h"
#include "shell/reach.h"
#include "voice/dictate/dictate_test_fixture.h"

namespace tolvey::apptest {
namespace {

const std::string kServer = "http://tolvey.test:8080";

// Ends like the real engine: its last report comes from its own thread,
// which stop and cancel join.
class ThreadedEngine final : public voice::EngineHandle {
 public:
  explicit ThreadedEngine(voice::VoiceReporter r) : reporter_(std::move(r)) {}
  void report(voice::VoiceReport r) { reporter_(std::move(r)); }
  void stop() override { finish({voice::Final{"last words"}, voice::Ended{}}); }
  void cancel() override { finish({voice::Ended{}}); }

 private:
  void finish(std::vector<voice::VoiceReport> last) {
    if (done_) return;
    done_ = true;
    std::thread speech([&] {
      for (auto& r : last) reporter_(r);
    });
    speech.join();
  }
  voice::VoiceReporter reporter_;
  bool done_ = false;
};

struct VoiceApp : AppFixture {
  VoiceApp() {
    make_state();
    choose_server(kServer);
    ensure_main_window(*state);
    show_meters_window(*state);
    load("main", kServer + "/", {"tolvey:voice", "tolvey:voice-download"});
    load("meters", kServer + "/meters", {"tolvey:voice", "tolvey:voice-download"});
    state->voice_services.start = [this](const fs::path&, std::optional<std::string>, voice::VoiceReporter r)
        -> std::variant<std::unique_ptr<voice::EngineHandle>, voice::VoiceStartError> {
      auto e = std::make_unique<ThreadedEngine>(std::move(r));
      engine = e.get();
      return e;
    };
  }
  std::vector<std::string> kinds(const std::string& label) {
    std::vector<std::string> out;
    for (const Json& e : events(label, "tolvey:voice"))
      out.push_back(std::to_string(e["session"].get<int>()) + " " + e["kind"].get<std::string>());
    return out;
  }
  ThreadedEngine* engine = nullptr;
};

TEST(AppVoiceTest, ASessionsEventsReachItsOwnWindowOnly) {
  VoiceApp f;
  EXPECT_EQ(f.call("main", "voice_start"), Json({{"value", 1}}));
  f.engine->report(voice::Partial{"hel"});
  f.settle();
  EXPECT_EQ(f.call("main", "voice_stop", {{"session", 2}}), Json({{"value", nullptr}}));  // not the running one
  EXPECT_EQ(f.kinds("main"), (std::vector<std::string>{"1 partial"}));
  // The meters window starts its own session: the first one is stopped and
  // tells its own window.
  EXPECT_EQ(f.call("meters", "voice_start"), Json({{"value", 2}}));
  EXPECT_EQ(f.kinds("main"), (std::vector<std::string>{"1 partial", "1 final", "1 ended"}));
  EXPECT_TRUE(f.kinds("meters").empty());
  EXPECT_EQ(f.call("meters", "voice_cancel", {{"session", 2}}), Json({{"value", nullptr}}));
  EXPECT_EQ(f.kinds("meters"), (std::vector<std::string>{"2 ended"}));
  EXPECT_EQ(f.kinds("main").size(), 3u);
}

TEST(AppVoiceTest, StoppingDictationOnTheMainThreadCancelsAndRefusesNewSessions) {
  VoiceApp f;
  EXPECT_EQ(f.call("main", "voice_start"), Json({{"value", 1}}));
  stop_dictation(*f.state);  // as the quit sequence does, joining the engine's thread
  f.settle();
  EXPECT_EQ(f.kinds("main"), (std::vector<std::string>{"1 ended"}));
  EXPECT_TRUE(f.state->download_cancel.load());
  EXPECT_EQ(f.call("main", "voice_start"), Json({{"error", "Tolvey is closing."}}));
}

TEST(AppVoiceTest, StatusSettingsAndDownloadAnswerTheServersPage) {
  VoiceApp f;
  const Json status = f.call("main", "voice_status");
  ASSERT_TRUE(status.contains("value")) << status.dump();
  EXPECT_EQ(status["value"]["state"], "denied");  // the scripted sound server has no microphone
  EXPECT_EQ(status["value"]["models"].size(), 3u);

  const Json set = f.call("main", "voice_set", {{"mode", "hold"}, {"mic", ""}});
  ASSERT_TRUE(set.contains("value")) << set.dump();
  EXPECT_EQ(set["value"]["settings"]["mode"], "hold");
  EXPECT_EQ(f.prefs().voice.mode, "hold");
  EXPECT_EQ(f.call("main", "voice_set", {{"key", "Mod+"}}), Json({{"error", "Not a key Tolvey can use."}}));
  EXPECT_EQ(f.call("main", "voice_microphones"), Json({{"value", Json::array()}}));
  EXPECT_EQ(f.call("main", "voice_open_settings", {{"code", "no-mic"}}), Json({{"value", nullptr}}));
  EXPECT_EQ(f.call("main", "voice_open_settings", {{"code", "nope"}}), Json({{"error", "Not a voice error."}}));

  EXPECT_EQ(f.call("main", "voice_download_cancel"), Json({{"value", nullptr}}));
  EXPECT_TRUE(f.state->download_cancel.load());
  // Nothing listens at the models' address: a problem for the page.
  EXPECT_EQ(f.call("main", "voice_download", {{"model", "tiny.en"}}),
            Json({{"error", "The speech model could not be downloaded. Check the connection and try again."}}));
  EXPECT_EQ(f.state->problems.take().size(), 1u);
  EXPECT_TRUE(f.logged("voice: downloading the tiny.en model (77 MB)"));
}

// No microphone records for a window that is gone: closing the meters window
// ends the session it started, as voice_stop would, also one whose start was
// still running when it closed. The main window's session runs on.
TEST(AppVoiceTest, ClosingTheMetersWindowEndsTheSessionItStarted) {
  VoiceApp f;
  auto running = [&] {
    return f.state->voice.with([](voice::VoiceState& v) -> std::string {
      return v.active ? std::to_string(v.active->number) + " " + v.active->window.label : "";
    });
  };
  struct Case {
    const char* starter;
    int number;
    const char* after_close;  // the session still running once meters closed
  } cases[] = {{"meters", 1, ""}, {"main", 2, "2 main"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.starter);
    EXPECT_EQ(f.call(c.starter, "voice_start"), Json({{"value", c.number}}));
    f.app->person_closes("meters");
    f.settle();
    EXPECT_EQ(running(), c.after_close);
    show_meters_window(*f.state);
    f.load("meters", kServer + "/meters");
  }

  // The page asks for a session and its window closes before the start has
  // run: the close's own ending finds nothing yet, the start ends its session.
  auto reply = f.app->invoke("meters", "voice_start");
  f.app->person_closes("meters");
  {
    auto& blocking = f.app->fake_tasks().blocking;
    ASSERT_EQ(blocking.size(), 2u);  // the start, then the close's ending
    std::swap(blocking.front(), blocking.back());
  }
  f.settle();
  EXPECT_EQ(*reply, Json({{"value", 3}}));
  EXPECT_EQ(running(), "");
  EXPECT_EQ(f.kinds("main"), (std::vector<std::string>{"2 final", "2 ended"}));  // stopped by the new start
}

// The voice settings are one part of prefs.json: the rest of the file stays,
// and a broken file is written back whole with the defaults.
TEST(AppVoiceTest, VoiceSetRewritesTheWholeSettingsFile) {
  VoiceApp f;
  write_text(f.prefs_path(), R"({"server":")" + kServer + R"(","voice":{"key":"Mod+KeyJ"}})");
  const Json set = f.call("main", "voice_set", {{"mode", "hold"}});
  ASSERT_TRUE(set.contains("value")) << set.dump();
  EXPECT_EQ(set["value"]["settings"]["key"], "Mod+KeyJ");
  EXPECT_EQ(f.prefs().server, kServer);
  EXPECT_EQ(f.prefs().voice.mode, "hold");

  write_text(f.prefs_path(), "{broken");
  ASSERT_TRUE(f.call("main", "voice_set").contains("value"));
  EXPECT_EQ(read_file(f.prefs_path()), prefs_text(Prefs{}));
}

}  // namespace
}  // namespace tolvey::apptest
