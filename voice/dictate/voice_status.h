// What the server's page learns of dictation: whether it can be used, why
// not and which settings page cures it, the voice settings, the models on
// disk and the model downloading; and the opening of that settings page.
//
//   Json status = current_voice_status(host);   // {"state": "ready", ...}
//
// Thread-safety: any thread. The status runs on the main thread: it takes the
// `voice` lock only to copy one field, and the sound server is asked with a
// time limit.
#pragma once

#include <string>

#include "common/json.h"
#include "common/result.h"
#include "voice/dictate/dictation.h"

namespace tolvey::voice {

// The VoiceStatus record: state, reason, fix, micAsk, settings, models, downloading.
Json current_voice_status(const DictationHost& host);

// Whether the system has a default microphone, asked on a thread of its own
// and waited for at most `limit`; after that the answer is "The sound server
// did not answer." While one question to `audio` is still unanswered, the next
// waits for that one instead of asking again, and once a question has
// outlived a whole limit, callers get the answer at once until it is
// answered: a hung sound server costs one thread and one wait, not one per
// call.
[[nodiscard]] Status default_microphone_within(AudioHost& audio, Millis limit);

// `voice_open_settings`: the settings page for the voice error named `code`.
[[nodiscard]] Result<Json> voice_open_settings(const DictationHost& host, const std::string& code);

}  // namespace tolvey::voice
