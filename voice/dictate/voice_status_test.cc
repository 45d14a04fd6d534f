#include "voice/dictate/voice_status.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <thread>

#include "voice/dictate/dictate_test_fixture.h"

namespace tolvey::voice {
namespace {

using dictate_test::DictateFixture;

void write_size(const std::filesystem::path& p, std::uint64_t size) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).close();
  std::filesystem::resize_file(p, size);
}

// A sound server that answers no question until it is let go.
class HungAudio final : public AudioHost {
 public:
  ~HungAudio() override { release(); }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  int asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }
  AudioResult<std::vector<AudioDevice>> input_devices() override { return AudioError{AudioErrorKind::Other, "hung"}; }
  AudioResult<std::optional<AudioDevice>> default_input() override {
    std::unique_lock lock(mu_);
    ++asked_;
    cv_.wait(lock, [&] { return released_; });
    return std::optional<AudioDevice>(AudioDevice{"mic", "Late Mic"});
  }
  AudioResult<InputConfig> default_input_config(const AudioDevice&) override { return InputConfig{}; }
  AudioResult<std::unique_ptr<InputStream>> build_input_stream(const AudioDevice&, const InputConfig&, DataCallback,
                                                               ErrorCallback) override {
    return AudioError{AudioErrorKind::Other, "hung"};
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  int asked_ = 0;
};

TEST(VoiceStatusTest, TheMicrophoneDecidesFirstThenTheModel) {
  DictateFixture f;
  const auto base = *model_by_name("base.en");
  {
    Json s = current_voice_status(f.host());
    EXPECT_EQ(s["state"], "needs-model");
    EXPECT_EQ(s["reason"], "Voice input needs a one-time download of the speech model (147 MB).");
    EXPECT_EQ(s["fix"], "");
  }
  write_size(f.dir / "voice" / "ggml-base.en.bin", base.size - 1);  // one byte short is not there
  EXPECT_EQ(current_voice_status(f.host())["state"], "needs-model");
  write_size(f.dir / "voice" / "ggml-base.en.bin", base.size);
  {
    Json s = current_voice_status(f.host());
    EXPECT_EQ(s["state"], "ready");
    EXPECT_EQ(s["reason"], "");
  }
  f.audio.default_device.reset();
  Json s = current_voice_status(f.host());
  EXPECT_EQ(s["state"], "denied");
  EXPECT_EQ(s["reason"], "No microphone was found.");
  EXPECT_EQ(s["fix"], "mic-denied");
}

TEST(VoiceStatusTest, TheRecordHasItsKeysInOrder) {
  DictateFixture f;
  f.set_voice_prefs([](VoicePrefs& v) {
    v.model = "huge.en";  // unknown: shown and used as base.en
    v.on = false;         // does not change the state
    v.mic = "Desk Mic";
  });
  write_size(f.dir / "voice" / "ggml-tiny.en.bin", model_by_name("tiny.en")->size);
  f.voice.with([](VoiceState& v) { v.downloading = "small.en"; });
  EXPECT_EQ(current_voice_status(f.host()).dump(),
            R"({"state":"needs-model","reason":"Voice input needs a one-time download of the speech model (147 MB).",)"
            R"("fix":"","micAsk":false,"settings":{"on":false,"key":"Mod+KeyD","mode":"toggle","model":"base.en",)"
            R"("mic":"Desk Mic"},"models":[{"id":"tiny.en","bytes":77704715,"ready":true},)"
            R"({"id":"base.en","bytes":147964211,"ready":false},{"id":"small.en","bytes":487614201,"ready":false}],)"
            R"("downloading":"small.en"})");
  f.voice.with([](VoiceState& v) { v.downloading.reset(); });
  EXPECT_EQ(current_voice_status(f.host())["downloading"], nullptr);
}

TEST(VoiceStatusTest, AHungSoundServerIsSaidSoAndIsAskedOnce) {
  DictateFixture f;
  HungAudio hung;
  f.services.audio = &hung;
  f.services.mic_query_limit = Millis(50);
  for (int i = 0; i < 3; ++i) {
    Json s = current_voice_status(f.host());
    EXPECT_EQ(s["state"], "denied");
    EXPECT_EQ(s["reason"], "The sound server did not answer.");
    // Once a question has outlived its limit, later ones do not wait for it
    // (with this limit a wait would hold the test for minutes).
    f.services.mic_query_limit = Millis(600'000);
  }
  EXPECT_EQ(hung.asked(), 1);
  hung.release();
  // Once it has answered, the status sees the microphone again.
  std::string state = "denied";
  for (int i = 0; i < 2000 && state == "denied"; ++i) {
    std::this_thread::sleep_for(Millis(10));
    state = current_voice_status(f.host())["state"];
  }
  EXPECT_EQ(state, "needs-model");
}

TEST(VoiceStatusTest, OnlyMicrophoneErrorsHaveASettingsPage) {
  struct Case {
    const char* code;
    const char* error;  // empty: opened
  } cases[] = {
      {"mic-denied", ""}, {"no-mic", ""}, {"no-model", "no settings page for this"},
      {"unsupported", "no settings page for this"}, {"other", "no settings page for this"},
      {"MIC-DENIED", "Not a voice error."}, {"No-mic", "Not a voice error."}, {"", "Not a voice error."},
  };
  DictateFixture f;
  int opened = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto r = voice_open_settings(f.host(), c.code);
    if (*c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r);
      EXPECT_EQ(*r, nullptr);
      ++opened;
    }
  }
  EXPECT_EQ(f.settings_opened, opened);
  f.services.open_settings = [] { return Status(fail("could not open Settings (Permission denied)")); };
  EXPECT_EQ(voice_open_settings(f.host(), "mic-denied").error(), "could not open Settings (Permission denied)");
}

}  // namespace
}  // namespace tolvey::voice
