#include "voice/dictate/voice_settings.h"

#include <algorithm>

#include "voice/dictate/voice_session.h"
#include "voice/dictate/voice_status.h"
#include "voice/whisper/microphone.h"

namespace tolvey::voice {
namespace {

bool ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

bool voice_key_check(std::string_view key) {
  if (key.empty() || key.size() > 60) return false;
  std::size_t part = 0;  // length of the part read so far
  for (char c : key) {
    if (c == '+') {
      if (part == 0) return false;
      part = 0;
    } else if (ascii_alnum(c)) {
      ++part;
    } else {
      return false;
    }
  }
  return part > 0;
}

VoicePrefs save_voice_prefs(const DictationHost& host, const VoiceChanges& changes) {
  VoicePrefs written;
  host.change_prefs([&](VoicePrefs& v) {
    if (changes.on) v.on = *changes.on;
    if (changes.key) v.key = *changes.key;
    if (changes.mode) v.mode = *changes.mode;
    if (changes.model) v.model = *changes.model;
    if (changes.mic) v.mic = *changes.mic;
    written = v;
  });
  return written;
}

Result<Json> voice_set(const DictationHost& host, const VoiceChanges& asked) {
  VoiceChanges changes = asked;
  if (changes.key && !voice_key_check(*changes.key)) return fail("Not a key Tolvey can use.");
  if (changes.mode && *changes.mode != "toggle" && *changes.mode != "hold") return fail("Not a way to use the key.");
  if (changes.model && !model_by_name(*changes.model, host.services.models)) {
    return fail("Not a speech model Tolvey knows.");
  }
  if (changes.mic && *changes.mic) {
    if (changes.mic->value().empty()) {
      changes.mic = std::optional<std::string>();  // the default microphone; nothing to look up
    } else {
      const auto names = list_microphones(*host.services.audio);
      if (!names) return fail(names.error());
      if (std::find(names->begin(), names->end(), changes.mic->value()) == names->end()) {
        return fail("That microphone is not connected.");
      }
    }
  }
  if (changes.on && !*changes.on) {
    // Ended as voice_cancel ends it, before anything is saved.
    voice_turn_off(host, [&] { (void)save_voice_prefs(host, changes); });
  } else {
    (void)save_voice_prefs(host, changes);
  }
  return current_voice_status(host);
}

Result<Json> voice_microphones(const DictationHost& host) {
  auto listed = list_microphones(*host.services.audio);
  if (!listed) return std::move(listed).take_error();
  Json names = Json::array();
  for (const std::string& n : *listed) names.push_back(n);
  return names;
}

}  // namespace tolvey::voice
