/*
 * Runs the utterance loop: each pass reads the stop flag, reports any stream failure, and drains
 * the captured samples into 30 ms frames. Each frame is classified against a threshold taken from
 * a moving noise floor and appended to the utterance. A pass then ends in a stop's final, an
 * utterance's final, a partial every 0.7 s, a trim back to a pre-roll, or a 30 ms sleep. The
 * buffer, the speech and trailing-silence counts, the floor, the partial deadline and the last
 * partial are local state kept across passes.
 */
#include "voice/whisper/utterance_loop.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "voice/whisper/capture_callback.h"

namespace tolvey::voice {
namespace {

constexpr auto kPartialEvery = std::chrono::milliseconds(700);
constexpr auto kPassSleep = std::chrono::milliseconds(30);

}  // namespace

float next_noise_floor(float floor, float rms, bool speech) {
  // The floor moves toward the frame's rms at 0.2 when the frame is quieter, 0.001 during speech
  // and 0.05 otherwise. For example, a floor of 0.002 and an rms of 0 give 0.0016.
  const float rate = rms < floor ? kNoiseRateQuieter : speech ? kNoiseRateSpeech : kNoiseRateOther;
  return std::clamp(floor + (rms - floor) * rate, kMinNoiseFloor, kMaxNoiseFloor);
}

void run_utterance_loop(const UtteranceLoopIo& io) {
  std::vector<float> utterance;
  uint64_t speech = 0;
  uint64_t silent = 0;
  float noise_floor = kStartNoiseFloor;
  MonoTime partial_deadline = io.clock.mono() + kPartialEvery;
  std::string last_partial;

  for (;;) {
    // The flag is read before draining, so the stop's final includes every sample taken before the
    // stop was seen.
    const bool stopping = io.stop.load();
    // A failure wins over everything else and returns without any final.
    if (std::optional<std::string> failure = io.errors.take()) {
      io.report(Failed{std::move(*failure), VoiceErrorCode::NoMic});
      return;
    }

    const std::vector<float> taken = io.samples.take();
    for (std::size_t start = 0; start < taken.size(); start += kFrameSamples) {
      const std::size_t n = std::min(kFrameSamples, taken.size() - start);
      const std::span<const float> frame(taken.data() + start, n);
      const float rms = frame_rms(frame);
      // The threshold is three times the floor but never below 0.008. At the 0.05 cap it is 0.15,
      // so a steady rms of 0.16 always counts as speech.
      const float threshold = std::max(noise_floor * kSpeechFactor, kMinSpeechThreshold);
      const bool is_speech = rms > threshold;
      utterance.insert(utterance.end(), frame.begin(), frame.end());
      noise_floor = next_noise_floor(noise_floor, rms, is_speech);
      if (is_speech) {
        speech += n;
        // speech accumulates across pauses, while silent counts only the silence since the last
        // speech frame.
        silent = 0;
      } else {
        silent += n;
      }
    }

    if (stopping) {
      // cancel is read only here; it drops the last final.
      if (speech >= kMinSpeechSamples && !io.cancel.load()) io.report(Final{io.transcribe(utterance, true)});
      return;
    }

    // The utterance ends after 0.8 s of trailing silence or 25 s in all, once it holds 0.3 s of
    // speech; the continue skips the sleep.
    if (speech >= kMinSpeechSamples && (silent >= kSilenceSamples || utterance.size() >= kMaxUtteranceSamples)) {
      io.report(Final{io.transcribe(utterance, true)});
      utterance.clear();
      speech = 0;
      silent = 0;
      partial_deadline = io.clock.mono() + kPartialEvery;
      last_partial.clear();
      continue;
    }

    const MonoTime now = io.clock.mono();
    // Partials and trimming run only once per 0.7 s; other passes just sleep 30 ms.
    if (now < partial_deadline) {
      io.clock.sleep_for(kPassSleep);
      continue;
    }
    partial_deadline = now + kPartialEvery;

    if (speech >= kMinSpeechSamples) {
      std::string text = io.transcribe(utterance, false);
      // An empty or unchanged partial is not reported.
      if (!text.empty() && text != last_partial) {
        last_partial = text;
        io.report(Partial{std::move(text)});
      }
      continue;
    }
    // Under 0.3 s of speech followed by 0.8 s of silence is dropped. Shorter silence keeps the
    // utterance, since the speech may still grow.
    if (silent >= kSilenceSamples) {
      speech = 0;  // a short noise is forgotten
    } else if (speech > 0) {
      continue;
    }
    // Only the last 0.3 s is kept as a pre-roll, and silent counts those kept samples.
    if (utterance.size() > kMinSpeechSamples) {
      utterance.erase(utterance.begin(), utterance.end() - kMinSpeechSamples);
      silent = kMinSpeechSamples;
    }
  }
}

}  // namespace tolvey::voice
