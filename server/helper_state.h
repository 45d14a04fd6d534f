// What the helper last said of itself, and its JSON forms.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"

namespace tolvey {

// This computer as the helper names it (machine.json, the helper's reports).
struct Computer {
  std::string id;
  std::string name;
  bool operator==(const Computer&) const = default;
};

struct HelperState {
  std::string state = "starting";       // the helper's word, or the keeper's own
  std::optional<std::string> version;   // as reported
  std::optional<std::string> build;     // the helper's build label, as reported
  std::optional<Computer> computer;     // as reported
  std::uint32_t working = 0;            // agents working on this computer
  bool older_than_server = false;
  std::optional<std::uint32_t> busy_pid;  // another helper's process id
  std::optional<std::string> detail;    // the keeper's note or error, or the helper's words
  bool operator==(const HelperState&) const = default;
};

Json computer_to_value(const Computer& c);
// All eight members in order; absent values as null.
Json helper_state_to_value(const HelperState& s);
// {"event":"keeper","state":...}
Json keeper_event_value(const HelperState& s);

// Applies a "hello" or "state" report, member by member.
void apply_state_report(HelperState& s, const Json& report);

// A JSON integer that is not negative (no fraction, no exponent).
std::optional<std::uint64_t> non_negative_integer(const Json& v);

}  // namespace tolvey
