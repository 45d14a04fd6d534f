// prefs.json: what the program remembers between runs. There is no copy in
// memory: every user reads the file afresh, and every change rewrites the
// whole record.
//
// Thread-safety: any thread. `update_prefs` serialises read-change-write
// sequences within the process, so two threads never lose each other's change.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "voice/dictate/voice_prefs.h"

namespace tolvey {

struct Frame {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Frame&) const = default;
};

struct MetersWindow {
  std::optional<Frame> frame;
  bool pinned = false;
  bool open = false;
  bool operator==(const MetersWindow&) const = default;
};

// The voice part is dictation's own record.
using voice::VoicePrefs;

struct Prefs {
  std::optional<std::string> server;
  bool keep_service = false;
  bool autostart_set = false;
  std::optional<Frame> main_frame;
  MetersWindow meters;
  std::optional<std::string> later_version;
  VoicePrefs voice;
  bool operator==(const Prefs&) const = default;
};

VoicePrefs default_voice_prefs();

// The settings, or the defaults when the file is missing or bad in any way.
Prefs load_prefs(const std::filesystem::path& path);

// Writes the whole record through "prefs.json.<pid>.tmp". Failures are ignored.
void save_prefs(const std::filesystem::path& path, const Prefs& prefs);

// Reads, lets `change` edit, and writes back, under one process-wide lock.
void update_prefs(const std::filesystem::path& path, const std::function<void(Prefs&)>& change);

// The file's text for a record (exposed for tests).
std::string prefs_text(const Prefs& prefs);

// Reads a record from text; nothing when the text breaks any rule.
std::optional<Prefs> parse_prefs(std::string_view text);

}  // namespace tolvey
