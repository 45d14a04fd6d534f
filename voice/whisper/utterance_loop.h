// The working part of the speech thread: it takes the captured samples every
// 30 ms, finds speech by the noise floor, and turns each utterance into
// partial texts (about every 0.7 s while speaking) and a final text (after
// 0.8 s of silence, 25 s of utterance, or a stop that is not a cancel).
//
// Thread-safety: runs on the speech thread only. The clock, the sleep and the
// transcription are injected so tests run it in simulated time.
#pragma once

#include <atomic>
#include <functional>
#include <span>
#include <string>

#include "common/clock.h"
#include "voice/whisper/session_audio.h"
#include "voice/whisper/voice_report.h"

namespace tolvey::voice {

// Turns a whole utterance into cleaned text (possibly empty); `final` false
// means an interim look at an utterance still in progress.
using Transcriber = std::function<std::string(std::span<const float> samples, bool final)>;

// Voice activity, all at 16,000 samples per second.
inline constexpr std::size_t kFrameSamples = 480;        // 30 ms
inline constexpr std::size_t kMinSpeechSamples = 4800;   // 0.3 s; also the pre-roll
inline constexpr std::size_t kSilenceSamples = 12800;    // 0.8 s ends an utterance
inline constexpr std::size_t kMaxUtteranceSamples = 400000;  // 25 s
inline constexpr float kStartNoiseFloor = 0.002f;
inline constexpr float kSpeechFactor = 3.0f;
inline constexpr float kMinSpeechThreshold = 0.008f;
inline constexpr float kNoiseRateQuieter = 0.2f;
inline constexpr float kNoiseRateSpeech = 0.001f;
inline constexpr float kNoiseRateOther = 0.05f;
inline constexpr float kMinNoiseFloor = 0.0005f;
inline constexpr float kMaxNoiseFloor = 0.05f;

struct UtteranceLoopIo {
  SampleBuffer& samples;
  StreamErrorSlot& errors;
  const std::atomic<bool>& stop;
  const std::atomic<bool>& cancel;
  const VoiceReporter& report;
  const Transcriber& transcribe;
  Clock& clock;
};

// Returns on stop (after a last final unless cancelled) or after reporting a
// microphone failure. The caller then reports Ended.
void run_utterance_loop(const UtteranceLoopIo& io);

// One frame's effect on the noise floor: the new floor, clamped.
float next_noise_floor(float floor, float rms, bool speech);

}  // namespace tolvey::voice
