// Plays card sounds through PulseAudio (also PipeWire's PulseAudio server):
// a whole 16-bit PCM WAV file from memory, on the default output. play never
// waits for the server: connecting and playing happen on the player's own
// thread ("toast-sound"). A new sound stops the one before, or replaces one
// still waiting for the connection. With no sound server, or one that does
// not answer, nothing plays and nothing is said; the next sound tries to
// connect again once that connection has failed.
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
