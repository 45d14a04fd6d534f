// Dictation sessions: at most one in the whole program, numbered from 1 (0 is
// never handed out), started for one window whose page alone gets the
// session's "tolvey:voice" events.
//
//   auto n = voice_session_run(host, "main");       // the new session's number
//   voice_session_end(host, *n, /*cancel=*/false);  // keeps the last words
//   stop_dictation(host);                           // at quit: no session starts again
//
// Thread-safety: the three operations block (model load, thread joins) and
// run one at a time under `voice_gate`; call them from a blocking worker, or
// stop_dictation from the quit path (also the main thread: the reporter never
// waits for it). The reporter runs on the engine's threads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/events.h"
#include "common/json.h"
#include "common/result.h"
#include "voice/dictate/dictation.h"

namespace tolvey::voice {

inline constexpr const char* kVoiceOff = "Voice input is turned off in Settings.";
inline constexpr const char* kVoiceClosing = "Tolvey is closing.";

// Starts a session for the window `label`, first stopping a running one
// (whoever started it). The failure's text is the command's reply.
[[nodiscard]] Result<std::uint32_t> voice_session_run(const DictationHost& host, const std::string& label);

// Ends the session numbered `session` when it is the running one, else does
// nothing.
void voice_session_end(const DictationHost& host, std::uint32_t session, bool cancel);

// The window `label` is closing: from now on a window of that label is
// another one. Brief; the window's close handling calls it, then hands what
// it returns to voice_window_closed.
VoiceWindow voice_window_closing(Guarded<VoiceState>& voice, std::string_view label);

// The window `window` is gone: the session it started ends as voice_stop
// ends it, its last events going nowhere. Another window's session runs on,
// also one of a window opened again under the same label.
void voice_window_closed(const DictationHost& host, const VoiceWindow& window);

// Turns voice input off: the running session, whichever it is, is cancelled
// and then `save_off` saves the setting, both under the voice gate, so a
// start that waits for the gate finds voice input off.
void voice_turn_off(const DictationHost& host, const std::function<void()>& save_off);

// Stops dictation for good: a running download is asked to stop, the running
// session is cancelled and joined, the loaded model dropped, and every later
// start refused. Calling it again finds nothing to stop.
void stop_dictation(const DictationHost& host);

// The "tolvey:voice" payload of one report: session, kind, text, code, level.
Json voice_event_json(std::uint32_t session, const VoiceReport& report);

// A reporter that sends each report of session `session` to window `label`
// only. It hands the event over and never waits for its delivery.
VoiceReporter make_voice_reporter(EventSink& events, std::string label, std::uint32_t session);

}  // namespace tolvey::voice
