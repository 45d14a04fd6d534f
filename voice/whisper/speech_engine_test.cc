/*
 * Tests the speech engine end to end against a fake audio host, a model cache and a report log. A
 * fake model file, whose transcript is " Hello world.", is made once for the suite. Each test
 * starts an engine on the default input, pushes tone or silence into the fake host, and waits on
 * the log for reports. It then checks their order, the start errors, the thread names read from
 * /proc, how the cached model is shared, and the whisper_thread_count table.
 */
#include "voice/whisper/speech_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>

#include "voice/whisper/fake_audio_host.h"
#include "voice/whisper/report_log.h"
#include "voice/whisper/voice_test_dir.h"

namespace tolvey::voice {
namespace {

// Maps a running engine to nullopt and a failed start to its error, so EXPECT_EQ can compare a
// whole VoiceStartError.
std::optional<VoiceStartError> start_error(const std::variant<SpeechEngine, VoiceStartError>& r) {
  if (auto* e = std::get_if<VoiceStartError>(&r)) return *e;
  return std::nullopt;
}

// Names of this process's threads, from /proc.
std::multiset<std::string> thread_names() {
  std::multiset<std::string> names;
  // Each entry under /proc/self/task is one thread, and its comm holds the name cut to 15 bytes,
  // so "tolvey-voice-level" reads as "tolvey-voice-le". A multiset is used because whisper.cpp
  // workers repeat the speech thread's name.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  return names;
}

class SpeechEngineTest : public ::testing::Test {
 protected:
  // The test directory and model path are shared by every test in the suite and deleted in
  // TearDownTestSuite, the path before the directory that holds it.
  static void SetUpTestSuite() {
    dir_ = new TestDir();
    model_ = new std::filesystem::path(dir_->model("m.bin", " Hello world."));
  }
  static void TearDownTestSuite() {
    delete model_;
    delete dir_;
  }
  // Every test begins with a default input device; a test that wants no microphone resets it.
  void SetUp() override { host_.default_device = AudioDevice{"mic", "Microphone"}; }

  // The null clock selects the real clock, so these tests run in real time and wait on the log.
  EngineEnv env() { return EngineEnv{&host_, &cache_, nullptr, true}; }
  std::variant<SpeechEngine, VoiceStartError> start(const std::filesystem::path& model) {
    return start_engine(model, std::nullopt, log_.reporter(), env());
  }

  // Feeds `seconds` of speech-like tone (or silence) at 16 kHz.
  void feed(double seconds, bool speech) {
    std::vector<float> s(static_cast<size_t>(seconds * 16000));
    // The pattern has a period of 4800 samples: 4000 of a 0.2-amplitude sine (rms about 0.14) and
    // then 800 of zeros. That is 250 ms voiced and 50 ms quiet, the way syllables keep the noise
    // floor down; for example, 1.5 s is 24000 samples.
    for (size_t i = 0; i < s.size(); ++i) s[i] = speech && (i % 4800) < 4000 ? 0.2f * std::sin(0.3f * i) : 0.0f;
    ASSERT_TRUE(host_.push(InputBuffer{SampleFormat::F32, s.data(), s.size()}));
  }

  static TestDir* dir_;
  static std::filesystem::path* model_;
  FakeAudioHost host_;
  ModelCache cache_;
  ReportLog log_;
};
TestDir* SpeechEngineTest::dir_ = nullptr;
std::filesystem::path* SpeechEngineTest::model_ = nullptr;

TEST_F(SpeechEngineTest, AMissingModelFailsAtOnceWithoutAThread) {
  // An absent file and a directory are both reported as a model that is not downloaded. No load is
  // tried and nothing is reported, because a failed start never has a thread.
  for (const std::filesystem::path& p : {*dir_ / "absent.bin", dir_->path()}) {
    EXPECT_EQ(start_error(start(p)),
              (VoiceStartError{"The speech model is not downloaded yet.", VoiceErrorCode::NoModel}));
  }
  EXPECT_EQ(cache_.loads(), 0);
  EXPECT_TRUE(log_.reports().empty());
}

TEST_F(SpeechEngineTest, AnUnreadableModelIsNoModelAndReportsNothing) {
  const std::filesystem::path bad = *dir_ / "bad.bin";
  // A four-byte junk file fails to load. It is still reported as NoModel, and the microphone is
  // never opened.
  std::ofstream(bad) << "junk";
  auto r = start(bad);
  ASSERT_TRUE(start_error(r));
  EXPECT_EQ(start_error(r)->code, VoiceErrorCode::NoModel);
  EXPECT_TRUE(log_.reports().empty());
  EXPECT_FALSE(host_.open());
}

TEST_F(SpeechEngineTest, AMicrophoneThatCannotOpenIsTheStartErrorAndTheModelStaysCached) {
  // The model is loaded before the microphone is opened, so a missing device leaves it in the
  // cache. The second start, with permission denied, reuses it, which keeps loads at 1.
  host_.default_device.reset();
  EXPECT_EQ(start_error(start(*model_)), (VoiceStartError{"No microphone was found.", VoiceErrorCode::NoMic}));
  EXPECT_NE(cache_.peek(), nullptr);
  host_.default_device = AudioDevice{"mic", "Microphone"};
  host_.start_error = AudioError{AudioErrorKind::PermissionDenied, "Access denied"};
  EXPECT_EQ(start_error(start(*model_))->code, VoiceErrorCode::MicDenied);
  EXPECT_FALSE(host_.open());
  EXPECT_EQ(cache_.loads(), 1);
  EXPECT_TRUE(log_.reports().empty());
}

TEST_F(SpeechEngineTest, CancelRightAfterTheStartReportsOnlyEnded) {
  auto r = start(*model_);
  ASSERT_FALSE(start_error(r));
  // Cancelling at once yields Ended alone. reports() also carries Level, so its last entry shows
  // the level thread stopped before Ended.
  std::get<SpeechEngine>(r).cancel();
  const std::vector<VoiceReport> texts = log_.texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Ended>(texts[0]));
  EXPECT_TRUE(std::holds_alternative<Ended>(log_.reports().back())) << "no Level after Ended";
  EXPECT_FALSE(host_.open()) << "the stream is closed by the end";
}

TEST_F(SpeechEngineTest, SpeechBecomesPartialAndFinalTextsThenStopEnds) {
  auto r = start(*model_);
  ASSERT_FALSE(start_error(r));
  // The level thread starts just after the start returned. (whisper.cpp's
  // OpenMP workers inherit the speech thread's name, so count no exact number.)
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls for up to 30 s, because the level thread may appear only after start returned.
  while (thread_names().count("tolvey-voice-le") == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::multiset<std::string> names = thread_names();
  EXPECT_GE(names.count("tolvey-voice"), 1u);
  EXPECT_EQ(names.count("tolvey-voice-le"), 1u);

  // 1.5 s of speech passes the 0.3 s minimum and the 0.7 s partial period, so a Partial comes. The
  // 1.0 s of silence passes the 0.8 s end of an utterance, so a Final comes. The 0.6 s still
  // pending at the stop gets the last Final.
  feed(1.5, true);
  ASSERT_TRUE(log_.wait_for<Partial>());
  feed(1.0, false);
  ASSERT_TRUE(log_.wait_for<Final>());
  feed(0.6, true);  // pending speech at the stop gets a last final
  std::get<SpeechEngine>(r).stop();

  const std::vector<VoiceReport> texts = log_.texts();
  // The expected order is the first Partial, possibly more Partials, then the two Finals and
  // Ended.
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts[0], VoiceReport(Partial{"Hello world."}));
  EXPECT_EQ(texts[texts.size() - 3], VoiceReport(Final{"Hello world."}));
  EXPECT_EQ(texts[texts.size() - 2], VoiceReport(Final{"Hello world."}));
  EXPECT_EQ(texts.back(), VoiceReport(Ended{}));
  EXPECT_EQ(log_.count<Ended>(), 1u);
  // Level reports come only from reports(); the loudest one must show the tone without passing 1.
  float loudest = 0.0f;
  for (const VoiceReport& v : log_.reports()) {
    if (auto* l = std::get_if<Level>(&v)) loudest = std::max(loudest, l->level);
  }
  EXPECT_GT(loudest, 0.1f);
  EXPECT_LE(loudest, 1.0f);
  EXPECT_TRUE(std::holds_alternative<Ended>(log_.reports().back()));
}

TEST_F(SpeechEngineTest, AMicrophoneFailureEndsTheSessionOnItsOwn) {
  auto r = start(*model_);
  ASSERT_FALSE(start_error(r));
  feed(1.0, true);
  // An injected stream error ends the session without a stop: Failed, wrapping the host's message,
  // then Ended. The later stop adds no second Ended.
  ASSERT_TRUE(host_.fail(AudioError{AudioErrorKind::DeviceNotAvailable, "unplugged"}));
  ASSERT_TRUE(log_.wait_for<Ended>());
  const std::vector<VoiceReport> texts = log_.texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], VoiceReport(Failed{"The microphone stopped (unplugged).", VoiceErrorCode::NoMic}));
  EXPECT_EQ(texts[1], VoiceReport(Ended{}));
  std::get<SpeechEngine>(r).stop();  // returns at once
  EXPECT_EQ(log_.count<Ended>(), 1u);
}

TEST_F(SpeechEngineTest, WithoutALevelThreadTheSessionWorksButSendsNoLevel) {
  EngineEnv e = env();
  // This acts as if the level thread could not be created. Transcription still works, but no Level
  // is reported.
  e.level_thread = false;
  auto r = start_engine(*model_, std::nullopt, log_.reporter(), e);
  ASSERT_FALSE(start_error(r));
  feed(1.0, true);
  feed(1.0, false);
  ASSERT_TRUE(log_.wait_for<Final>());
  std::get<SpeechEngine>(r).stop();
  EXPECT_EQ(log_.count<Level>(), 0u);
  EXPECT_EQ(log_.texts().back(), VoiceReport(Ended{}));
}

TEST_F(SpeechEngineTest, SessionsShareTheCachedModelAndATakeWaitsForTheRunningOne) {
  {
    auto r = start(*model_);
    ASSERT_FALSE(start_error(r));
  }  // dropping the engine stops it
  auto r = start(*model_);
  ASSERT_FALSE(start_error(r));
  EXPECT_EQ(cache_.loads(), 1);
  std::weak_ptr<whisper_context> model = cache_.peek();
  // take() removes the model from the cache, but the running session keeps its own reference until
  // stop, so the weak pointer expires only then.
  cache_.take();
  EXPECT_FALSE(model.expired()) << "the running session still holds it";
  feed(1.0, true);
  feed(1.0, false);
  ASSERT_TRUE(log_.wait_for<Final>());
  std::get<SpeechEngine>(r).stop();
  EXPECT_TRUE(model.expired());
}

TEST_F(SpeechEngineTest, AMovedEngineIsStoppedOnce) {
  auto r = start(*model_);
  ASSERT_FALSE(start_error(r));
  // The moved-from engines in r and a own no thread, so their destructors add nothing. A stop and
  // then a cancel on b still give one Ended.
  SpeechEngine a = std::move(std::get<SpeechEngine>(r));
  SpeechEngine b = std::move(a);
  b.stop();
  b.cancel();
  EXPECT_EQ(log_.count<Ended>(), 1u);
}

TEST(WhisperThreadCount, HalfTheProcessorsBetweenOneAndFour) {
  // Half the count rounded down, clamped to 1 through 4, with 0 (unknown) giving 2: for example, 7
  // gives 3 and 16 gives 4.
  const std::pair<unsigned, int> cases[] = {{0, 2}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 2},
                                            {6, 3}, {7, 3}, {8, 4}, {16, 4}, {128, 4}};
  for (auto [n, want] : cases) EXPECT_EQ(whisper_thread_count(n), want) << n;
}

}  // namespace
}  // namespace tolvey::voice
