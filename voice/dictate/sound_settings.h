// Opening the desktop's own settings where the person lets Tolvey use a
// microphone or picks one: on Linux the sound settings of the desktop that is
// installed, started detached with a fixed argument list.
//
//   Status opened = open_sound_settings(*platform::make_system_launcher());
//
// Thread-safety: any thread; returns once the settings program runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/launcher.h"

namespace tolvey::voice {

// When no settings program is installed.
inline constexpr const char* kNoSoundSettings = "Tolvey found no sound settings to open on this desktop.";

// The first installed settings program, found on `search_path` (a PATH
// value; none: this process's PATH), started through `launcher`. A program
// that could not start gives "could not open Settings ({})" with the
// system's text.
[[nodiscard]] Status open_sound_settings(platform::Launcher& launcher,
                                         std::optional<std::string_view> search_path = std::nullopt);

// The same with this system's launcher.
[[nodiscard]] Status open_sound_settings();

}  // namespace tolvey::voice
