#include "voice/dictate/voice_session.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>

#include "voice/dictate/dictate_test_fixture.h"
#include "voice/whisper/model_cache.h"
#include "voice/whisper/speech_engine.h"
#include "voice/whisper/voice_test_dir.h"

namespace tolvey::voice {
namespace {

using dictate_test::DictateFixture;
using dictate_test::FakeEngine;

std::vector<std::string> kinds(const std::vector<Json>& events) {
  std::vector<std::string> out;
  for (const Json& e : events) out.push_back(e["kind"].get<std::string>() + ":" + e["text"].get<std::string>());
  return out;
}

TEST(VoiceSessionTest, NumbersGrowFromOneAndAFailedStartUsesItsNumber) {
  DictateFixture f;
  auto host = f.host();
  EXPECT_EQ(voice_session_run(host, "main").value_or(0), 1u);
  EXPECT_EQ(voice_session_run(host, "main").value_or(0), 2u);
  f.engines.fail_with = VoiceStartError{"The speech model is not downloaded yet.", VoiceErrorCode::NoModel};
  auto failed = voice_session_run(host, "main");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no-model: The speech model is not downloaded yet.");
  EXPECT_EQ(f.log_lines.back(), "voice: could not start (no-model): The speech model is not downloaded yet.");
  EXPECT_FALSE(f.voice.with([](VoiceState& v) { return v.active.has_value(); }));  // session 2 was stopped first
  f.engines.fail_with.reset();
  // Refusals before the gate use no number.
  f.set_voice_prefs([](VoicePrefs& v) { v.on = false; });
  EXPECT_EQ(voice_session_run(host, "main").error(), kVoiceOff);
  f.set_voice_prefs([](VoicePrefs& v) { v.on = true; });
  EXPECT_EQ(voice_session_run(host, "main").value_or(0), 4u);
}

// A start that found voice input on, then waited for the gate while it was
// turned off (which saves "off" under the gate), is refused all the same.
TEST(VoiceSessionTest, AStartAsksAgainUnderTheGateWhetherVoiceIsOn) {
  DictateFixture f;
  DictationHost host = f.host();
  std::promise<void> asked;
  host.read_prefs = [&, first = true, read = host.read_prefs]() mutable {
    if (std::exchange(first, false)) asked.set_value();
    return read();
  };
  f.gate.lock();
  auto start = std::async(std::launch::async, [&] { return voice_session_run(host, "main"); });
  asked.get_future().wait();
  f.set_voice_prefs([](VoicePrefs& v) { v.on = false; });
  f.gate.unlock();
  EXPECT_EQ(start.get().error(), kVoiceOff);
  EXPECT_TRUE(f.engines.starts.empty());
  EXPECT_EQ(f.voice.with([](VoiceState& v) { return v.last_session; }), 0u);
}

TEST(VoiceSessionTest, NumbersWrapToOneAndNeverGiveZero) {
  DictateFixture f;
  f.voice.with([](VoiceState& v) { v.last_session = std::numeric_limits<std::uint32_t>::max(); });
  EXPECT_EQ(voice_session_run(f.host(), "main").value_or(0), 1u);
}

TEST(VoiceSessionTest, ModelAndMicrophoneComeFromTheSettings) {
  struct Case {
    std::string model;
    std::optional<std::string> mic;
    std::string file;
    std::optional<std::string> used_mic;
  } cases[] = {
      {"small.en", "USB Mic", "ggml-small.en.bin", "USB Mic"},
      {"huge.en", std::nullopt, "ggml-base.en.bin", std::nullopt},  // unknown names fall back to base.en
      {"tiny.en", "", "ggml-tiny.en.bin", std::nullopt},             // empty: the default input
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    DictateFixture f;
    f.set_voice_prefs([&](VoicePrefs& v) {
      v.model = c.model;
      v.mic = c.mic;
    });
    ASSERT_TRUE(voice_session_run(f.host(), "main"));
    ASSERT_EQ(f.engines.starts.size(), 1u);
    EXPECT_EQ(f.engines.starts[0].model, f.dir / "voice" / c.file);
    EXPECT_EQ(f.engines.starts[0].mic, c.used_mic);
  }
}

TEST(VoiceSessionTest, EventsGoToTheStartingWindowOnlyUnderItsNumber) {
  DictateFixture f;
  auto host = f.host();
  ASSERT_EQ(voice_session_run(host, "main").value_or(0), 1u);
  f.engines.engines[0]->report(Partial{"hel"});
  f.engines.engines[0]->report(Level{0.25f});
  // A start from another window stops (not cancels) the first session.
  ASSERT_EQ(voice_session_run(host, "meters").value_or(0), 2u);
  f.engines.engines[1]->report(Final{"second"});

  const auto main = f.events.to("main");
  EXPECT_EQ(kinds(main), (std::vector<std::string>{"partial:hel", "level:", "final:last words", "ended:"}));
  for (const Json& e : main) EXPECT_EQ(e["session"], 1);
  const auto meters = f.events.to("meters");
  ASSERT_EQ(meters.size(), 1u);
  EXPECT_EQ(meters[0]["session"], 2);
  EXPECT_EQ(f.events.sent().size(), 5u);  // nothing to any other window
}

TEST(VoiceSessionTest, OnlyTheRunningNumberEndsTheSession) {
  DictateFixture f;
  auto host = f.host();
  ASSERT_EQ(voice_session_run(host, "main").value_or(0), 1u);
  FakeEngine* engine = f.engines.engines[0];
  voice_session_end(host, 7, false);  // stale or foreign: nothing changes
  voice_session_end(host, 0, true);
  EXPECT_EQ(engine->how(), "");
  EXPECT_TRUE(f.events.to("main").empty());
  voice_session_end(host, 1, true);  // cancel: no final for what was pending
  EXPECT_EQ(kinds(f.events.to("main")), (std::vector<std::string>{"ended:"}));
  EXPECT_FALSE(f.voice.with([](VoiceState& v) { return v.active.has_value(); }));
  voice_session_end(host, 1, false);  // already over
  EXPECT_EQ(f.events.to("main").size(), 1u);
}

// A window's close ends the session that window started, also when its
// ending waits for the gate behind a slow start; a window opened again under
// the same label is another window, and its session runs on.
TEST(VoiceSessionTest, AClosedWindowsEndingSparesTheWindowOpenedAgain) {
  struct Case {
    const char* starter;
    bool closes_during_start;  // else it closed before, and the start is the new window's
    std::vector<std::string> events;  // of the started session, once the close's ending ran
  } cases[] = {
      {"the closing window", true, {"final:last words", "ended:"}},  // stopped, not cancelled
      {"the window opened again", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.starter);
    DictateFixture f;
    DictationHost host = f.host();
    std::promise<void> starting, go;
    host.services.start = [&, inner = f.engines.starter(), resumed = go.get_future().share()](
                              const std::filesystem::path& m, std::optional<std::string> mic, VoiceReporter r) {
      starting.set_value();
      resumed.wait();
      return inner(m, std::move(mic), std::move(r));
    };
    std::optional<VoiceWindow> closed;
    if (!c.closes_during_start) closed = voice_window_closing(f.voice, "meters");
    auto start = std::async(std::launch::async, [&] { return voice_session_run(host, "meters"); });
    starting.get_future().wait();  // the start holds the gate from here on
    if (c.closes_during_start) closed = voice_window_closing(f.voice, "meters");
    auto ending = std::async(std::launch::async, [&] { voice_window_closed(host, *closed); });
    go.set_value();
    ASSERT_EQ(start.get().value_or(0), 1u);
    ending.get();
    EXPECT_EQ(kinds(f.events.to("meters")), c.events);
    EXPECT_EQ(f.voice.with([](VoiceState& v) { return v.active.has_value(); }), c.events.empty());
  }
}

TEST(VoiceSessionTest, StopDictationCancelsAndRefusesLaterStarts) {
  DictateFixture f;
  auto host = f.host();
  ASSERT_TRUE(voice_session_run(host, "main"));
  stop_dictation(host);
  EXPECT_TRUE(f.download_cancel.load());
  EXPECT_EQ(kinds(f.events.to("main")), (std::vector<std::string>{"ended:"}));
  EXPECT_EQ(voice_session_run(host, "main").error(), kVoiceClosing);
  // The settings are read before anything else, also when closing.
  f.set_voice_prefs([](VoicePrefs& v) { v.on = false; });
  EXPECT_EQ(voice_session_run(host, "main").error(), kVoiceOff);
  stop_dictation(host);  // again: nothing to stop
  EXPECT_EQ(f.engines.starts.size(), 1u);
  EXPECT_EQ(f.voice.with([](VoiceState& v) { return v.last_session; }), 1u);
}

TEST(VoiceSessionTest, EventPayloadsHaveTheirFiveKeysInOrder) {
  struct Case {
    std::uint32_t session;
    VoiceReport report;
    const char* json;
  } cases[] = {
      {3, Level{0.5f}, R"({"session":3,"kind":"level","text":"","code":"","level":0.5})"},
      {3, Partial{"hi"}, R"({"session":3,"kind":"partial","text":"hi","code":"","level":0.0})"},
      {4, Final{"Hi there."}, R"({"session":4,"kind":"final","text":"Hi there.","code":"","level":0.0})"},
      {5, Failed{"No microphone was found.", VoiceErrorCode::NoMic},
       R"({"session":5,"kind":"error","text":"No microphone was found.","code":"no-mic","level":0.0})"},
      {6, Ended{}, R"({"session":6,"kind":"ended","text":"","code":"","level":0.0})"},
      {7, Level{std::numeric_limits<float>::quiet_NaN()}, R"({"session":7,"kind":"level","text":"","code":"","level":null})"},
      {8, Level{std::numeric_limits<float>::infinity()}, R"({"session":8,"kind":"level","text":"","code":"","level":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(voice_event_json(c.session, c.report).dump(), c.json);
}

// The real engine on a scripted microphone and a generated model: what it
// says reaches the starting window, its last words on stop.
TEST(VoiceSessionTest, TheRealEngineReportsThroughTheSession) {
  DictateFixture f;
  voice::TestDir models;
  const auto model = models.model("m.bin", " Hello world.");
  std::filesystem::create_directories(f.dir / "voice");
  std::filesystem::copy_file(model, f.dir / "voice" / "ggml-base.en.bin");
  ModelCache cache;
  f.services.start = [&](const std::filesystem::path& m, std::optional<std::string> mic, VoiceReporter r)
      -> std::variant<std::unique_ptr<EngineHandle>, VoiceStartError> {
    // As real_services does, on this test's audio and cache.
    struct Held final : EngineHandle {
      explicit Held(SpeechEngine e) : engine(std::move(e)) {}
      void stop() override { engine.stop(); }
      void cancel() override { engine.cancel(); }
      SpeechEngine engine;
    };
    auto started = start_engine(m, std::move(mic), std::move(r), EngineEnv{&f.audio, &cache, nullptr, true});
    if (auto* e = std::get_if<VoiceStartError>(&started)) return *e;
    return std::make_unique<Held>(std::move(std::get<SpeechEngine>(started)));
  };
  auto host = f.host();
  auto n = voice_session_run(host, "main");
  ASSERT_TRUE(n) << n.error();
  std::vector<float> speech(16000);
  for (size_t i = 0; i < speech.size(); ++i) speech[i] = (i % 4800) < 4000 ? 0.2f * std::sin(0.3f * i) : 0.0f;
  ASSERT_TRUE(f.audio.push(InputBuffer{SampleFormat::F32, speech.data(), speech.size()}));
  voice_session_end(host, *n, false);
  const auto events = f.events.to("main");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["kind"], "ended");
  bool final_said = false;
  for (const Json& e : events) final_said |= e["kind"] == "final" && e["text"] == "Hello world.";
  EXPECT_TRUE(final_said) << Json(events).dump();
}

}  // namespace
}  // namespace tolvey::voice
