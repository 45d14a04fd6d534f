// Card sounds: the clip for a sound kind scaled to the volume (kept once per
// kind and volume), and handing clips to the player without waiting. The
// last four clips handed over are kept alive while they may still play.
//
//   CardSound sound(std::make_unique<PulsePlayer>());
//   if (SharedClip clip = sound.clip(kind, volume)) sound.play(clip);
//
// Thread-safety: every method may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace cardwick {

using SharedClip = std::shared_ptr<const std::vector<std::uint8_t>>;

struct WavData {
  std::size_t offset = 0, length = 0;     // the sample data
  std::uint16_t channels = 0;             // from the last "fmt " chunk before it
  std::uint32_t rate = 0;
};

// The sample data of a 16-bit PCM WAV file; nothing when it cannot be scaled.
std::optional<WavData> find_wav_data(std::span<const std::uint8_t> wav);

// A copy of the whole file with its samples times `volume` (unchanged at 1
// or more, or when the file cannot be scaled).
SharedClip scale_clip(std::span<const std::uint8_t> wav, double volume);

// Starts playing a whole WAV file, stopping the sound before; never waits.
class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  virtual void play(const SharedClip& clip) = 0;
};

class CardSound {
 public:
  explicit CardSound(std::unique_ptr<SoundPlayer> player);

  // The kind's clip at the volume rounded to hundredths; nothing at 0.
  SharedClip clip(int kind, double volume);
  // Hands the clip to the player; an empty clip plays nothing.
  void play(SharedClip clip);

  // Tests: how many clips the ring holds.
  std::size_t ring_size();

 private:
  std::unique_ptr<SoundPlayer> player_;
  std::mutex cache_mu_;
  double cached_volume_ = -1.0;
  std::array<SharedClip, 3> slots_;
  std::mutex ring_mu_;
  std::array<SharedClip, 4> ring_;
  std::size_t next_ = 0;
};

}  // namespace cardwick
