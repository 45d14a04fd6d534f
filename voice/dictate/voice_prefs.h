// The person's dictation settings: the voice part of the program's settings
// file, which the program reads and writes as a whole. Every member read from
// the file is optional; a missing one takes the default here.
#pragma once

#include <optional>
#include <string>

namespace tolvey::voice {

struct VoicePrefs {
  bool on = true;                  // voice input allowed; a start is refused when false
  std::string key = "Mod+KeyD";    // the shortcut text; the page acts on it
  std::string mode = "toggle";     // "toggle" or "hold"
  std::string model = "base.en";   // the speech model's name
  std::optional<std::string> mic;  // none: the system's default input
  bool operator==(const VoicePrefs&) const = default;
};

}  // namespace tolvey::voice
