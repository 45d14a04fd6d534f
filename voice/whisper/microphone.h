// Choosing, opening and listing microphones over the audio library.
//
//   auto opened = open_microphone(system_audio_host(), "USB Mic", samples, peak, errors);
//   if (auto* e = std::get_if<VoiceStartError>(&opened)) ...;
//   // keep the stream until the session ends; dropping it stops capture.
//
// Thread-safety: callable from any thread (the speech thread, or a blocking
// worker of the voice commands).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/result.h"
#include "voice/whisper/capture.h"
#include "voice/whisper/session_audio.h"
#include "voice/whisper/voice_report.h"

namespace tolvey::voice {

// The sentence for a microphone that the system refuses to hand over.
inline constexpr const char* kMicDeniedText =
    "Allow microphone access for Tolvey in your desktop's settings (Privacy > Microphone, or Sound), "
    "then try again.";

// The sentence for a sound server that left a question unanswered (past its
// time limit, or it ended first): not the same as a server without
// microphones.
inline constexpr const char* kNoAnswerText = "The sound server did not answer.";

// Opens the device named `name` (exact, case-sensitive), else the default
// input, and starts it feeding the session's cells. A server that does not
// answer is not asked again for the default.
[[nodiscard]] std::variant<std::unique_ptr<InputStream>, VoiceStartError> open_microphone(
    AudioHost& host, const std::optional<std::string>& name, std::shared_ptr<SampleBuffer> samples,
    std::shared_ptr<PeakLevel> peak, std::shared_ptr<StreamErrorSlot> errors);

[[nodiscard]] VoiceStartError mic_open_error_text(const AudioError& error);

// The device's name, or nothing when it has none (or an empty one).
std::optional<std::string> device_name(const AudioDevice& device);

// The input devices' names in the library's order, without duplicates or
// nameless devices. A server that cannot list them gives an empty list; one
// that does not answer fails with kNoAnswerText.
[[nodiscard]] Result<std::vector<std::string>> list_microphones(AudioHost& host);

// Whether there is a default input device; "No microphone was found." if not,
// kNoAnswerText when the server does not answer.
[[nodiscard]] Status default_microphone(AudioHost& host);

}  // namespace tolvey::voice
