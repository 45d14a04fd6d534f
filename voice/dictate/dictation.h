// The dictation part of the program's shared state, and what the voice
// commands use of the program: the voice part of its settings, its data
// folder, log, problems list and events, and the speech engine, audio library
// and model table they run on (real ones in the program, fakes in tests).
//
//   DictationHost host = dictation_host(app_state);   // the shell builds it per call
//   auto n = voice_session_run(host, "main");
//
// Thread-safety: VoiceState lives behind its own lock (`voice`); sessions are
// started and ended one at a time under `voice_gate`, always taken before
// `voice`. A DictationHost is a bundle of references, valid while the app
// state lives; copy it freely.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "common/clock.h"
#include "common/events.h"
#include "common/guarded.h"
#include "common/log_fn.h"
#include "common/result.h"
#include "voice/dictate/voice_prefs.h"
#include "voice/model/speech_models.h"
#include "voice/whisper/capture.h"
#include "voice/whisper/voice_report.h"

namespace tolvey::voice {

// A running speech engine as its session holds it. Both calls return only
// once the speech thread has ended; calling either again returns at once.
class EngineHandle {
 public:
  virtual ~EngineHandle() = default;
  virtual void stop() = 0;    // a last "final" for pending speech, then "ended"
  virtual void cancel() = 0;  // "ended" without transcribing what is pending
};

// Starts an engine on the model file and the microphone (none: the default
// input), reporting through `reporter`; blocks until it runs or has failed.
using EngineStart = std::function<std::variant<std::unique_ptr<EngineHandle>, VoiceStartError>(
    const std::filesystem::path& model, std::optional<std::string> microphone, VoiceReporter reporter)>;

class MicWatch;
// A watch of its own for every VoiceServices made; copies share it.
std::shared_ptr<MicWatch> new_mic_watch();

// Opens the desktop's settings page that lets the person cure a microphone
// problem; a failure's text is the command's reply.
using SettingsOpener = std::function<Status()>;

// One window as sessions know it. A window closed and opened again under its
// label is another window: it comes after one more closing of that label.
struct VoiceWindow {
  std::string label;
  std::uint64_t closings = 0;  // of windows with this label before this one
  bool operator==(const VoiceWindow&) const = default;
};

struct ActiveSession {
  std::uint32_t number = 0;
  VoiceWindow window;  // the window that started it: its events go to that label only
  std::unique_ptr<EngineHandle> engine;
};

struct VoiceState {
  std::optional<ActiveSession> active;     // the running session
  std::optional<std::string> downloading;  // the model whose download runs
  std::uint32_t last_session = 0;          // 0 before the first session
  bool closing = false;                    // set for good by stop_dictation
  std::map<std::string, std::uint64_t, std::less<>> window_closings;  // by label
};

// What dictation runs on; empty members mean the real ones.
struct VoiceServices {
  EngineStart start;                     // the speech engine over `audio`
  AudioHost* audio = nullptr;            // system_audio_host()
  std::span<const SpeechModel> models;   // configured_models()
  SettingsOpener open_settings;          // the desktop's sound settings
  Millis mic_query_limit{2000};          // the status says the sound server did not answer after this
  // The status's questions to `audio`, asked off the caller's thread.
  std::shared_ptr<MicWatch> mic_watch = new_mic_watch();
  Millis download_stall_limit{60'000};   // a download that moves no byte this long fails
};

struct DictationHost {
  std::mutex& voice_gate;
  Guarded<VoiceState>& voice;
  std::atomic<bool>& download_cancel;
  // The voice settings as the settings file holds them now (the defaults
  // when it is missing or bad); never fails.
  std::function<VoicePrefs()> read_prefs;
  // Reads the settings file, lets `change` edit its voice part and writes the
  // whole file back; a failure to write is not reported.
  std::function<void(const std::function<void(VoicePrefs&)>& change)> change_prefs;
  std::filesystem::path data_dir;
  std::string app_version;
  EventSink& events;  // outlives every session's engine
  LogFn log;
  std::function<void(std::string_view what, std::string_view where, std::string_view detail)> note_problem;
  VoiceServices services;
};

// The members of `services` that were left empty, filled with the real ones.
VoiceServices real_services(VoiceServices services);

// The model a session or the status uses for the preference `name`: that
// model, or "base.en" when the table does not know the name.
SpeechModel chosen_model(std::span<const SpeechModel> table, std::string_view name);

}  // namespace tolvey::voice
