#include "voice/dictate/sound_settings.h"

#include <vector>

namespace tolvey::voice {
namespace {

struct Candidate {
  const char* program;
  std::vector<std::string> args;
};

// The desktops' own sound pages first, then the PulseAudio mixers that any
// desktop can run.
const std::vector<Candidate>& candidates() {
  static const std::vector<Candidate> list = {
      {"gnome-control-center", {"sound"}},
      {"systemsettings", {"kcm_pulseaudio"}},
      {"pavucontrol", {}},
      {"pavucontrol-qt", {}},
  };
  return list;
}

}  // namespace

Status open_sound_settings(platform::Launcher& launcher, std::optional<std::string_view> search_path) {
  for (const Candidate& c : candidates()) {
    auto found = search_path ? platform::find_program(c.program, *search_path) : platform::find_program(c.program);
    if (!found) continue;
    Status launched = launcher.launch({*found, c.args, {}});
    if (!launched) return fail("could not open Settings (" + launched.error() + ")");
    return {};
  }
  return fail(kNoSoundSettings);
}

Status open_sound_settings() {
  static const std::unique_ptr<platform::Launcher> launcher = platform::make_system_launcher();
  return open_sound_settings(*launcher);
}

}  // namespace tolvey::voice
