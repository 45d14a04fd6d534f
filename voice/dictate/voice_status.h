// What the server's page learns of dictation: whether it can be used, why
// not and which settings page cures it, the voice settings, the models on
// disk and the model downloading; and the opening of that settings page.
//
//   Json status = current_voice_status(host);   // {"state": "ready", ...}
//
// Thread-safety: any thread. The status may wait on the sound server (at most
// once while it stays silent, see MicWatch), so its callers run it off the
// window's thread; it takes the `voice` lock only to copy one field.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/json.h"
#include "common/result.h"
#include "voice/dictate/dictation.h"

namespace tolvey::voice {

// The VoiceStatus record: state, reason, fix, micAsk, settings, models, downloading.
Json current_voice_status(const DictationHost& host);

// Asks the sound server whether the system has a default microphone, each
// question on a thread of its own, for callers that must not hang on a
// server that stopped answering: a page that asks for the status over and
// over gets its answers at once while the server stays silent.
// A question is waited for at most the caller's limit. After one that the
// server left unanswered, or answered only past the limit, callers get "The
// sound server did not answer." at once while the next question runs, until
// the server answers in time again. An answer is never kept for the next
// caller: a microphone can be unplugged, so each caller after an answer in
// time asks afresh.
//
// Thread-safety: any thread. The destructor waits for the questions still
// running; the host ends each within its own time limit, and must outlive
// the watch.
class MicWatch {
 public:
  MicWatch() = default;
  ~MicWatch();
  MicWatch(const MicWatch&) = delete;
  MicWatch& operator=(const MicWatch&) = delete;

  // default_microphone(audio), or kNoAnswerText once `limit` has passed.
  [[nodiscard]] Status ask(AudioHost& audio, Millis limit);

 private:
  struct Host {
    std::thread asker;             // the running question, or the last one
    bool asking = false;
    MonoTime wait_until;           // how long callers wait for the running one
    std::optional<Status> answer;  // the last one
    bool silent = false;           // the last one was not answered in time
    std::uint64_t answers = 0;
  };

  std::mutex mu_;
  std::condition_variable answered_;
  std::map<AudioHost*, Host> hosts_;
};

// `voice_open_settings`: the settings page for the voice error named `code`.
[[nodiscard]] Result<Json> voice_open_settings(const DictationHost& host, const std::string& code);

}  // namespace tolvey::voice
