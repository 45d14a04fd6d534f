#include "voice/dictate/voice_settings.h"

#include <gtest/gtest.h>

#include <future>

#include "voice/dictate/dictate_test_fixture.h"
#include "voice/dictate/voice_session.h"

namespace tolvey::voice {
namespace {

using dictate_test::DictateFixture;

std::vector<std::string> kinds(const std::vector<Json>& events) {
  std::vector<std::string> out;
  for (const Json& e : events) out.push_back(e["kind"].get<std::string>());
  return out;
}

TEST(VoiceSettingsTest, ShortcutTexts) {
  const std::string sixty = "Mod+" + std::string(56, 'K');
  struct Case {
    std::string key;
    bool ok;
  } cases[] = {
      {"Mod+KeyD", true}, {sixty, true}, {"F5", true}, {"Ctrl+Shift+Digit1", true},
      {"", false}, {sixty + "K", false}, {"Mod+", false}, {"+KeyD", false}, {"Mod++KeyD", false},
      {"Mod+Key D", false}, {"Mod+Key-D", false}, {"Mod+Key_D", false}, {"Mod+Kéy", false}, {"+", false},
  };
  for (const auto& c : cases) EXPECT_EQ(voice_key_check(c.key), c.ok) << c.key;
}

TEST(VoiceSettingsTest, ChecksStopAtTheFirstFailureAndSaveNothing) {
  struct Case {
    const char* name;
    VoiceChanges changes;
    const char* text;
  } cases[] = {
      {"bad key and bad mode", {.key = "Mod+", .mode = "Toggle"}, "Not a key Tolvey can use."},
      {"mode in capitals", {.mode = "Toggle"}, "Not a way to use the key."},
      {"unknown model", {.model = "huge.en"}, "Not a speech model Tolvey knows."},
      {"microphone in other case", {.mic = std::optional<std::string>("desk mic")}, "That microphone is not connected."},
      {"off with a bad key", {.on = false, .key = "a b"}, "Not a key Tolvey can use."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DictateFixture f;
    auto host = f.host();
    ASSERT_TRUE(voice_session_run(host, "main"));
    auto r = voice_set(host, c.changes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
    EXPECT_EQ(f.prefs_saved, 0);
    EXPECT_EQ(f.engines.engines[0]->how(), "");  // the session runs on
    voice_session_end(host, 1, true);
  }
}

TEST(VoiceSettingsTest, GoodChangesAreSavedAndAnsweredWithTheStatus) {
  DictateFixture f;
  f.set_voice_prefs([](VoicePrefs& v) { v.key = "Mod+KeyJ"; });
  auto r = voice_set(f.host(), {.mode = "hold", .model = "small.en", .mic = std::optional<std::string>("USB Mic")});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["settings"], Json::parse(R"({"on":true,"key":"Mod+KeyJ","mode":"hold","model":"small.en","mic":"USB Mic"})"));
  EXPECT_EQ(f.voice_prefs().mode, "hold");
  EXPECT_EQ(f.voice_prefs().mic, "USB Mic");

  // An empty name clears the microphone without asking the sound server.
  f.audio.devices.reset();
  ASSERT_TRUE(voice_set(f.host(), {.mic = std::optional<std::string>("")}));
  EXPECT_EQ(f.voice_prefs().mic, std::nullopt);
  ASSERT_TRUE(voice_set(f.host(), {.mic = std::optional<std::string>()}));
  EXPECT_EQ(f.voice_prefs().mic, std::nullopt);
  // Nothing asked: the settings are written again with what they held.
  const int saved = f.prefs_saved;
  ASSERT_TRUE(voice_set(f.host(), {}));
  EXPECT_EQ(f.prefs_saved, saved + 1);
  EXPECT_EQ(f.voice_prefs().model, "small.en");
}

TEST(VoiceSettingsTest, TurningVoiceOffCancelsTheRunningSessionBeforeTheReply) {
  DictateFixture f;
  auto host = f.host();
  ASSERT_TRUE(voice_session_run(host, "main"));
  {
    auto r = voice_set(host, {.on = false});
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["settings"]["on"], false);
  }
  EXPECT_FALSE(f.voice.with([](VoiceState& v) { return v.active.has_value(); }));
  ASSERT_EQ(f.events.to("main").size(), 1u);  // "ended", no final
  EXPECT_EQ(f.events.to("main")[0]["kind"], "ended");
  // Turning it on starts nothing.
  ASSERT_TRUE(voice_set(host, {.on = true}));
  EXPECT_EQ(f.engines.starts.size(), 1u);
}

// A start still opening its engine when voice input is turned off: turning
// off waits for it and ends the session it then stores.
TEST(VoiceSettingsTest, TurningVoiceOffDuringASlowStartEndsTheSessionItStores) {
  DictateFixture f;
  std::promise<void> entered, go;
  std::shared_future<void> let_go = go.get_future().share();
  f.services.start = [&, fake = f.services.start](const std::filesystem::path& model, std::optional<std::string> mic,
                                                  VoiceReporter reporter) {
    entered.set_value();
    let_go.wait();
    return fake(model, std::move(mic), std::move(reporter));
  };
  const DictationHost host = f.host();
  auto start = std::async(std::launch::async, [&] { return voice_session_run(host, "main"); });
  entered.get_future().wait();
  auto off = std::async(std::launch::async, [&] { return voice_set(host, {.on = false}); });
  off.wait_for(std::chrono::milliseconds(300));  // time to slip past the start, were it not made to wait
  go.set_value();

  EXPECT_EQ(start.get().value_or(0), 1u);
  const auto status = off.get();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["settings"]["on"], false);
  EXPECT_FALSE(f.voice.with([](VoiceState& v) { return v.active.has_value(); }));
  EXPECT_EQ(f.engines.starts.size(), 1u);
  EXPECT_EQ(kinds(f.events.to("main")), (std::vector<std::string>{"ended"}));  // cancelled: no final
}

TEST(VoiceSettingsTest, MicrophonesAreListedByName) {
  DictateFixture f;
  EXPECT_EQ(voice_microphones(f.host()).value(), Json::parse(R"(["Desk Mic","USB Mic"])"));
  f.audio.devices = std::vector<AudioDevice>{};
  EXPECT_EQ(voice_microphones(f.host()).value(), Json::array());
}

}  // namespace
}  // namespace tolvey::voice
