/*
 * Tests transcribe_params against whisper.cpp's defaults and its bounds by length. It also runs
 * transcribe on a fake model, loaded through a ModelCache with a fresh whisper_state per test. The
 * model's fixed text repeats a sentence, which shows that the cleaner ran, and the trace line is
 * checked.
 */
#include "voice/whisper/transcribe.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "tools/voice_model/fake_whisper_model.h"
#include "voice/whisper/model_cache.h"

namespace tolvey::voice {
namespace {

TEST(TranscribeParams, FinalKeepsWhisperDefaultsForContextAndTokens) {
  const whisper_full_params defaults = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  // A final run keeps whisper's default audio_ctx and max_tokens and bounds neither.
  const whisper_full_params p = transcribe_params(16000, true, 3);
  EXPECT_EQ(p.strategy, WHISPER_SAMPLING_GREEDY);
  EXPECT_EQ(p.greedy.best_of, 1);
  EXPECT_STREQ(p.language, "en");
  EXPECT_EQ(p.n_threads, 3);
  EXPECT_TRUE(p.no_context);
  EXPECT_TRUE(p.no_timestamps);
  EXPECT_TRUE(p.single_segment);
  EXPECT_FALSE(p.print_special || p.print_progress || p.print_realtime || p.print_timestamps);
  EXPECT_TRUE(p.suppress_blank);
  EXPECT_TRUE(p.suppress_nst);
  EXPECT_EQ(p.temperature_inc, 0.0f);
  EXPECT_EQ(p.temperature, 0.0f);
  EXPECT_FALSE(p.translate);
  EXPECT_FALSE(p.token_timestamps);
  EXPECT_EQ(p.audio_ctx, defaults.audio_ctx);
  EXPECT_EQ(p.max_tokens, defaults.max_tokens);
}

TEST(TranscribeParams, PartialBoundsContextAndTokensByLength) {
  struct Case { size_t n; int audio_ctx; int max_tokens; };
  const Case cases[] = {
      {16000, 114, 24}, {480000, 1500, 256}, {4800, 79, 16}, {0, 64, 16}, {15999, 113, 16}, {459520, 1500, 240},
  };
  for (const Case& c : cases) {
    const whisper_full_params p = transcribe_params(c.n, false, 2);
    EXPECT_EQ(p.audio_ctx, c.audio_ctx) << c.n;
    EXPECT_EQ(p.max_tokens, c.max_tokens) << c.n;
  }
}

class Transcribe : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp fills in the XXXXXX in place, giving each run its own directory, which
    // TearDownTestSuite removes.
    char tmpl[] = "/tmp/voice-transcribe-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = new std::filesystem::path(tmpl);
    ASSERT_TRUE(voice_tools::write_fake_whisper_model(*dir_ / "m.bin", voice_tools::FakeModelShape::small(),
                                                      " Hello there. Hello there.")
                    .ok());
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*dir_);
    delete dir_;
  }
  void SetUp() override {
    auto got = cache_.get(*dir_ / "m.bin");
    ASSERT_TRUE(std::holds_alternative<WhisperModel>(got));
    model_ = std::get<WhisperModel>(got);
    // Each test gets its own state, freed in TearDown. TearDown also unsets the trace variable so
    // a failed test cannot leave it set for the next one.
    state_ = whisper_init_state(model_.get());
    ASSERT_NE(state_, nullptr);
  }
  void TearDown() override {
    if (state_) whisper_free_state(state_);
    unsetenv("TOLVEY_VOICE_TRACE");
  }

  static std::filesystem::path* dir_;
  ModelCache cache_;
  WhisperModel model_;
  whisper_state* state_ = nullptr;
};
std::filesystem::path* Transcribe::dir_ = nullptr;

TEST_F(Transcribe, RunsWhisperAndCleansItsSegments) {
  const std::vector<float> audio(32000, 0.01f);
  // 32000 samples is above the padding size. Final and partial runs both return the text with the
  // repeated sentence removed.
  EXPECT_EQ(transcribe(model_.get(), state_, audio, true, 2), "Hello there.");
  EXPECT_EQ(transcribe(model_.get(), state_, audio, false, 1), "Hello there.");
}

TEST_F(Transcribe, TraceLineShowsPaddedLengthWhenTheVariableIsSetEvenEmpty) {
  const std::vector<float> short_audio(4800, 0.0f);
  // An empty value shows that the variable's presence alone enables the trace. The 4800 samples
  // are reported as the padded 17600.
  setenv("TOLVEY_VOICE_TRACE", "", 1);
  ::testing::internal::CaptureStderr();
  (void)transcribe(model_.get(), state_, short_audio, false, 1);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("whisper: 17600 samples in ")) << err;
  EXPECT_TRUE(err.ends_with(" ms\n")) << err;

  // 20000 is above 17600, so the count is reported unpadded.
  const std::vector<float> long_audio(20000, 0.0f);
  ::testing::internal::CaptureStderr();
  (void)transcribe(model_.get(), state_, long_audio, true, 1);
  EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with("whisper: 20000 samples in "));

  unsetenv("TOLVEY_VOICE_TRACE");
  ::testing::internal::CaptureStderr();
  (void)transcribe(model_.get(), state_, short_audio, false, 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace tolvey::voice
