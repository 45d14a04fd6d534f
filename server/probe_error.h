// Why a probe of a server address found no server description.
//
// Thread-safety: plain values and pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace tolvey {

struct ProbeError {
  enum class Kind {
    Nothing,    // no usable answer: not sent, no answer in time, body not read whole
    NotTolvey,  // an answer, but not a 2xx status or not a server description
    TooOld,     // the description's format is newer than this program
  };
  Kind kind;
  std::string detail;  // Nothing only: the HTTP client's own words, for the log

  static ProbeError nothing(std::string detail) { return {Kind::Nothing, std::move(detail)}; }
  static ProbeError not_tolvey() { return {Kind::NotTolvey, {}}; }
  static ProbeError too_old() { return {Kind::TooOld, {}}; }
  bool operator==(const ProbeError&) const = default;
};

// The sentence for the person about `address`: "Nothing answered at {}.",
// "{} answered, but it is not a Tolvey." or "The Tolvey at {} is newer than
// this app. Get the app again from it."
std::string probe_error_text(const ProbeError& error, std::string_view address);

// The form written in log lines: "NotTolvey", "TooOld", or
// `Nothing { detail: "..." }` with the detail quoted and escaped.
std::string probe_error_log_form(const ProbeError& error);

}  // namespace tolvey
