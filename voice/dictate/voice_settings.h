// The person's dictation settings, kept in the voice part of prefs.json:
// checked and saved by `voice_set`, with the microphones to choose from.
//
//   VoiceChanges c; c.mode = "hold"; c.mic = std::optional<std::string>();  // default microphone
//   auto status = voice_set(host, c);   // the fresh status, or the first check's text
//
// Thread-safety: any thread; voice_set and voice_microphones ask the sound
// server and may end a session, so they run on a blocking worker.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "voice/dictate/dictation.h"

namespace tolvey::voice {

// What one voice_set asks for; an empty member leaves its setting as it is.
struct VoiceChanges {
  std::optional<bool> on;
  std::optional<std::string> key;
  std::optional<std::string> mode;
  std::optional<std::string> model;
  std::optional<std::optional<std::string>> mic;  // holding none: the default microphone
};

// 1 to 60 bytes, parts split at "+", each part one or more ASCII letters or digits.
bool voice_key_check(std::string_view key);

// Applies the changes to the voice part of the settings and gives that part
// as written.
VoicePrefs save_voice_prefs(const DictationHost& host, const VoiceChanges& changes);

// Checks the changes in order (key, mode, model, microphone), ends a running
// session when voice input is turned off, saves, and answers the status.
[[nodiscard]] Result<Json> voice_set(const DictationHost& host, const VoiceChanges& changes);

// The names of the microphones that can be chosen, as a JSON array; a sound
// server that does not answer is an error, not an empty list.
[[nodiscard]] Result<Json> voice_microphones(const DictationHost& host);

}  // namespace tolvey::voice
