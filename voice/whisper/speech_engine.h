// The speech engine of one dictation session: a thread "tolvey-voice" that
// loads (or reuses) the model, opens the microphone and runs the utterance
// loop, and a thread "tolvey-voice-level" that reports the input level about
// fifteen times a second.
//
//   auto started = start_engine(model_file, std::nullopt, [](VoiceReport r) { ... });
//   if (auto* e = std::get_if<VoiceStartError>(&started)) return e->text;
//   SpeechEngine engine = std::move(std::get<SpeechEngine>(started));
//   ...
//   engine.stop();    // a last Final for pending speech, then Ended
//   // or engine.cancel(): Ended without transcribing what is pending
//
// A started engine reports any number of Level, Partial and Final, at most one
// Failed, and exactly one Ended, always last. A failed start reports nothing.
//
// Thread-safety: start_engine blocks its caller (a blocking worker, never the
// UI thread) until the model is loaded and the microphone started. A
// SpeechEngine is owned by one thread at a time; stop and cancel block until
// the speech thread has ended.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "common/clock.h"
#include "voice/whisper/capture.h"
#include "voice/whisper/model_cache.h"
#include "voice/whisper/voice_report.h"

namespace tolvey::voice {

// What the engine runs on; empty members mean the real ones.
struct EngineEnv {
  AudioHost* audio = nullptr;   // system_audio_host()
  ModelCache* models = nullptr; // model_cache()
  Clock* clock = nullptr;       // real_clock(); paces the utterance loop and the level meter
  bool level_thread = true;     // false behaves as if the level thread could not be created
};

class SpeechEngine {
 public:
  SpeechEngine(SpeechEngine&&) noexcept = default;
  SpeechEngine& operator=(SpeechEngine&&) noexcept;
  ~SpeechEngine();  // does what stop() does

  // Ends the session after its last reports; returns once the thread ended.
  void stop();
  // Ends the session without transcribing what is still buffered.
  void cancel();

 private:
  friend std::variant<SpeechEngine, VoiceStartError> spawn_speech_thread(const std::filesystem::path&,
                                                                         std::optional<std::string>,
                                                                         VoiceReporter, EngineEnv);
  struct Flags {
    std::atomic<bool> stop{false};
    std::atomic<bool> cancel{false};
  };
  SpeechEngine(std::shared_ptr<Flags> flags, std::thread thread);
  void finish_engine();

  std::shared_ptr<Flags> flags_;
  std::thread thread_;
};

// Starts a session on the model file at `model` and the microphone named
// `microphone` (none: the system's default input).
[[nodiscard]] std::variant<SpeechEngine, VoiceStartError> start_engine(const std::filesystem::path& model,
                                                                       std::optional<std::string> microphone,
                                                                       VoiceReporter reporter, EngineEnv env = {});

// The same, by its inner name.
[[nodiscard]] std::variant<SpeechEngine, VoiceStartError> spawn_speech_thread(const std::filesystem::path& model,
                                                                              std::optional<std::string> microphone,
                                                                              VoiceReporter reporter, EngineEnv env);

// whisper.cpp's thread count for `processors` logical processors (0: unknown):
// half of them, at least 1 and at most 4; 2 when unknown.
int whisper_thread_count(unsigned processors);

}  // namespace tolvey::voice
