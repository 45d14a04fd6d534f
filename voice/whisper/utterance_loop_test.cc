#include "voice/whisper/utterance_loop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

namespace tolvey::voice {
namespace {

using std::chrono::milliseconds;

constexpr size_t kRate = 16000;

// A microphone in simulated time: each sleep of the loop advances the clock
// and delivers that span of the signal (silence after its end). The session
// stops once the clock reaches `stop_after`.
class SimulatedMic final : public Clock {
 public:
  SimulatedMic(SampleBuffer& buffer, std::atomic<bool>& stop) : buffer_(buffer), stop_(stop) {}

  std::vector<float> signal;
  milliseconds stop_after{10'000};
  std::function<void(milliseconds)> at_time;  // called after each sleep with the new time

  WallTime wall() const override { return WallTime{} + (now_ - MonoTime{}); }
  MonoTime mono() const override { return now_; }
  void sleep_for(std::chrono::nanoseconds d) override {
    const size_t n = static_cast<size_t>(std::chrono::duration_cast<std::chrono::microseconds>(d).count()) * kRate / 1'000'000;
    std::vector<float> chunk(n, 0.0f);
    for (size_t i = 0; i < n && fed_ + i < signal.size(); ++i) chunk[i] = signal[fed_ + i];
    fed_ += n;
    buffer_.append(chunk);
    now_ += std::chrono::duration_cast<MonoTime::duration>(d);
    if (at_time) at_time(elapsed());
    if (elapsed() >= stop_after) stop_.store(true);
  }
  milliseconds elapsed() const { return std::chrono::duration_cast<milliseconds>(now_ - MonoTime{}); }

 private:
  SampleBuffer& buffer_;
  std::atomic<bool>& stop_;
  MonoTime now_{};
  size_t fed_ = 0;
};

// Speech-like sound (syllables: 250 ms of a tone of rms 0.1, then 50 ms of
// quiet, which keeps the noise floor down as speech does) or silence.
void add(std::vector<float>& s, double seconds, bool speech) {
  const size_t n = static_cast<size_t>(seconds * kRate);
  for (size_t i = 0; i < n; ++i) {
    const bool voiced = speech && (i % 4800) < 4000;
    s.push_back(voiced ? 0.1414f * std::sin(static_cast<float>(s.size()) * 0.2f) : 0.0f);
  }
}

struct Call {
  size_t samples;
  bool final;
  milliseconds at;
};

struct Seen {
  VoiceReport report;
  milliseconds at;
};

class UtteranceLoop : public ::testing::Test {
 protected:
  UtteranceLoop() : mic_(buffer_, stop_) {}

  void run() {
    const VoiceReporter report = [this](VoiceReport r) { seen_.push_back({std::move(r), mic_.elapsed()}); };
    const Transcriber transcribe = [this](std::span<const float> s, bool final) {
      calls_.push_back({s.size(), final, mic_.elapsed()});
      return text_(calls_.size(), final);
    };
    run_utterance_loop({buffer_, errors_, stop_, cancel_, report, transcribe, mic_});
  }

  std::vector<milliseconds> times_of(bool final) {
    std::vector<milliseconds> t;
    for (const Call& c : calls_) {
      if (c.final == final) t.push_back(c.at);
    }
    return t;
  }

  SampleBuffer buffer_;
  StreamErrorSlot errors_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> cancel_{false};
  SimulatedMic mic_;
  std::function<std::string(size_t, bool)> text_ = [](size_t n, bool final) {
    return (final ? "final " : "partial ") + std::to_string(n);
  };
  std::vector<Call> calls_;
  std::vector<Seen> seen_;
};

TEST_F(UtteranceLoop, SilenceOnlyMakesNoText) {
  add(mic_.signal, 3.0, false);
  mic_.stop_after = milliseconds(3000);
  run();
  EXPECT_TRUE(calls_.empty());
  EXPECT_TRUE(seen_.empty());
}

TEST_F(UtteranceLoop, AShortClickIsForgotten) {
  add(mic_.signal, 0.2, true);
  add(mic_.signal, 1.5, false);
  mic_.stop_after = milliseconds(1700);
  run();
  EXPECT_TRUE(calls_.empty()) << "less than 0.3 s of speech is never transcribed, not even at stop";
}

TEST_F(UtteranceLoop, SpeechThenSilenceGivesPartialsThenOneFinal) {
  add(mic_.signal, 2.0, true);
  add(mic_.signal, 2.0, false);
  add(mic_.signal, 1.0, true);  // a second utterance, held at the stop
  mic_.stop_after = milliseconds(5200);
  run();

  const std::vector<milliseconds> partials = times_of(false);
  ASSERT_GE(partials.size(), 3u);
  EXPECT_NEAR(partials[0].count(), 700, 40);
  for (size_t i = 1; i < partials.size() && partials[i] < milliseconds(2800); ++i) {
    EXPECT_NEAR((partials[i] - partials[i - 1]).count(), 700, 40);
  }
  const std::vector<milliseconds> finals = times_of(true);
  ASSERT_EQ(finals.size(), 2u);
  EXPECT_NEAR(finals[0].count(), 2800, 40);  // 0.8 s after the speech ended
  EXPECT_NEAR(finals[1].count(), 5200, 40);  // the stop's last final

  // The first final holds the speech and its trailing silence; the next
  // utterance starts empty and is cut back to a pre-roll every 0.7 s while
  // silent, so the stop's final holds at most a pre-roll, 0.7 s of silence
  // and the last 1.2 s.
  const Call& first = calls_[std::distance(calls_.begin(), std::find_if(calls_.begin(), calls_.end(),
                                                                          [](const Call& c) { return c.final; }))];
  EXPECT_NEAR(static_cast<double>(first.samples), 2.8 * kRate, 960);
  EXPECT_LE(calls_.back().samples, static_cast<size_t>(1.9 * kRate) + 4800);

  // Every partial differs from the last one, so each is reported; finals too.
  size_t partial_reports = 0, final_reports = 0;
  for (const Seen& s : seen_) {
    partial_reports += std::holds_alternative<Partial>(s.report);
    final_reports += std::holds_alternative<Final>(s.report);
  }
  EXPECT_EQ(partial_reports, partials.size());
  EXPECT_EQ(final_reports, 2u);
  EXPECT_EQ(std::get<Final>(seen_.back().report).text, "final " + std::to_string(calls_.size()));
}

TEST_F(UtteranceLoop, RepeatedOrEmptyPartialsAreNotReported) {
  add(mic_.signal, 4.0, true);
  mic_.stop_after = milliseconds(4000);
  cancel_ = true;  // read only when stopping: no final at the end
  text_ = [](size_t n, bool) { return n == 2 ? std::string() : n < 4 ? std::string("same") : std::string("new"); };
  run();
  std::vector<std::string> partials;
  for (const Seen& s : seen_) {
    ASSERT_TRUE(std::holds_alternative<Partial>(s.report));
    partials.push_back(std::get<Partial>(s.report).text);
  }
  EXPECT_EQ(partials, (std::vector<std::string>{"same", "new"}));
  EXPECT_GE(calls_.size(), 5u);
}

TEST_F(UtteranceLoop, LongSpeechIsCutAt25Seconds) {
  add(mic_.signal, 30.0, true);
  mic_.stop_after = milliseconds(30'000);
  cancel_ = true;
  run();
  const std::vector<milliseconds> finals = times_of(true);
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_NEAR(finals[0].count(), 25'000, 40);
  for (const Call& c : calls_) {
    if (!c.final) continue;
    EXPECT_GE(c.samples, kMaxUtteranceSamples);
    EXPECT_LT(c.samples, kMaxUtteranceSamples + 480);
  }
  EXPECT_NEAR(times_of(false).back().count(), 29'400, 800) << "partials of the new utterance follow";
}

TEST_F(UtteranceLoop, StopWhileSpeakingMakesALastFinalButCancelDoesNot) {
  add(mic_.signal, 3.0, true);
  mic_.stop_after = milliseconds(1000);
  run();
  ASSERT_FALSE(seen_.empty());
  EXPECT_TRUE(std::holds_alternative<Final>(seen_.back().report));

}

TEST_F(UtteranceLoop, CancelWhileSpeakingDropsWhatIsPending) {
  add(mic_.signal, 3.0, true);
  mic_.stop_after = milliseconds(1000);
  cancel_ = true;
  run();
  for (const Call& c : calls_) EXPECT_FALSE(c.final);
}

TEST_F(UtteranceLoop, AFinalIsReportedEvenWhenEmpty) {
  add(mic_.signal, 1.0, true);
  add(mic_.signal, 1.0, false);
  mic_.stop_after = milliseconds(2000);
  text_ = [](size_t, bool) { return std::string(); };
  run();
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(std::get<Final>(seen_[0].report).text, "");
}

TEST_F(UtteranceLoop, MicrophoneFailureEndsWithFailedAndNoFinal) {
  add(mic_.signal, 3.0, true);
  mic_.at_time = [this](milliseconds t) {
    if (t >= milliseconds(1000)) errors_.store("The microphone stopped (gone).");
  };
  run();
  ASSERT_FALSE(seen_.empty());
  EXPECT_EQ(seen_.back().report, VoiceReport(Failed{"The microphone stopped (gone).", VoiceErrorCode::NoMic}));
  for (const Call& c : calls_) EXPECT_FALSE(c.final);
  EXPECT_FALSE(stop_.load()) << "the loop left on its own";
}

TEST(NoiseFloor, MovesByItsRatesAndStaysInBounds) {
  struct Case { float floor; float rms; bool speech; float want; };
  const Case cases[] = {
      {0.002f, 0.0f, false, 0.0016f},        // quieter than the floor: rate 0.2
      {0.002f, 0.004f, false, 0.0021f},      // not speech: rate 0.05
      {0.002f, 0.102f, true, 0.0021f},       // speech: rate 0.001
      {0.0005f, 0.0f, false, 0.0005f},       // lower bound
      {0.05f, 100.0f, false, 0.05f},         // upper bound
      {0.01f, 1000.0f, false, 0.05f},
  };
  for (const Case& c : cases) EXPECT_NEAR(next_noise_floor(c.floor, c.rms, c.speech), c.want, 1e-7) << c.rms;
}

// Loud steady noise lifts the floor (slowly while it counts as speech) to
// its bound of 0.05, where the threshold is 0.15.
class HighestFloor : public UtteranceLoop {
 protected:
  std::vector<milliseconds> finals_for(float amplitude) {
    for (size_t i = 0; i < 200 * kRate; ++i) mic_.signal.push_back((i % 2) ? amplitude : -amplitude);
    mic_.stop_after = milliseconds(200'000);
    cancel_ = true;
    text_ = [](size_t, bool) { return std::string(); };
    run();
    return times_of(true);
  }
};

TEST_F(HighestFloor, Rms014StopsCountingAsSpeech) {
  const std::vector<milliseconds> finals = finals_for(0.14f);
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_LT(finals.back(), milliseconds(25'000));
}

TEST_F(HighestFloor, Rms016IsSpeechForever) {
  const std::vector<milliseconds> finals = finals_for(0.16f);
  ASSERT_EQ(finals.size(), 7u);  // every 25 s (the 8th would be at the stop, cancelled)
  EXPECT_NEAR(finals.back().count(), 175'000, 300);
}

}  // namespace
}  // namespace tolvey::voice
