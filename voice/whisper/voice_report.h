// What the speech engine tells its session: reports while it runs, and the
// error of a start that failed.
//
// Thread-safety: plain values. A VoiceReporter is called from the speech
// thread and the level thread at the same time, so it must be thread-safe.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace tolvey::voice {

// The wire values are the enumerators' values, in this order.
enum class VoiceErrorCode { MicDenied = 0, NoMic = 1, NoModel = 2, Unsupported = 3, Other = 4 };

// "mic-denied", "no-mic", "no-model", "unsupported" or "other".
std::string_view error_code_name(VoiceErrorCode code);

struct VoiceStartError {
  std::string text;     // one sentence for the person (a few are lower-case fragments)
  VoiceErrorCode code;  // what cures it
  bool operator==(const VoiceStartError&) const = default;
};

struct Level {
  float level;  // loudest 30 ms frame since the last report, 0.0 to 1.0
  bool operator==(const Level&) const = default;
};
struct Partial {
  std::string text;  // interim text of the utterance so far
  bool operator==(const Partial&) const = default;
};
struct Final {
  std::string text;  // the finished utterance's text, possibly empty
  bool operator==(const Final&) const = default;
};
struct Failed {
  std::string text;
  VoiceErrorCode code;
  bool operator==(const Failed&) const = default;
};
struct Ended {  // always the last report of an engine that started
  bool operator==(const Ended&) const = default;
};

using VoiceReport = std::variant<Level, Partial, Final, Failed, Ended>;

// The session's reporter; takes each report by value.
using VoiceReporter = std::function<void(VoiceReport)>;

}  // namespace tolvey::voice
