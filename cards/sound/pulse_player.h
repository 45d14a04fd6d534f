// Plays card sounds through PulseAudio (also PipeWire's PulseAudio server):
// a whole 16-bit PCM WAV file from memory, on the default output, without
// waiting. A new sound stops the one before. With no sound server nothing
// plays and nothing is said; the next sound tries to connect again.
//
// Thread-safety: play may be called from any thread.
#pragma once

#include <memory>
#include <string>

#include "cards/sound/sound.h"

namespace cardwick {

class PulsePlayer : public SoundPlayer {
 public:
  // `server`: a PulseAudio server address; empty for the usual one.
  explicit PulsePlayer(std::string server = {});
  ~PulsePlayer() override;
  void play(const SharedClip& clip) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace cardwick
