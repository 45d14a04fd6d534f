#include "cards/sound/sound.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "cards/sound/clips.h"

namespace cardwick {
namespace {

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

}  // namespace

std::optional<WavData> find_wav_data(std::span<const std::uint8_t> b) {
  if (b.size() < 20 || std::memcmp(b.data(), "RIFF", 4) != 0 ||
      std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
    return std::nullopt;
  }
  std::size_t at = 12;
  bool pcm16 = false;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  while (true) {
    if (b.size() - at < 8) return std::nullopt;
    const std::uint32_t size = le32(b, at + 4);
    const std::size_t data = at + 8;
    if (size > b.size() - data) return std::nullopt;
    if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && size >= 16) {
      pcm16 = le16(b, data) == 1 && le16(b, data + 14) == 16;
      channels = le16(b, data + 2);
      rate = le32(b, data + 4);
    } else if (std::memcmp(b.data() + at, "data", 4) == 0) {
      if (!pcm16) return std::nullopt;
      return WavData{data, size, channels, rate};
    }
    at = data + size + (size % 2);
    if (at > b.size()) return std::nullopt;
  }
}

SharedClip scale_clip(std::span<const std::uint8_t> wav, double volume) {
  auto out = std::make_shared<std::vector<std::uint8_t>>(wav.begin(), wav.end());
  const std::optional<WavData> d = find_wav_data(wav);
  if (!d || volume >= 1) return out;
  std::uint8_t* p = out->data() + d->offset;
  for (std::size_t i = 0; i + 1 < d->length; i += 2) {
    const auto s = static_cast<std::int16_t>(p[i] | p[i + 1] << 8);
    const double v = std::clamp(std::round(s * volume), -32768.0, 32767.0);
    const auto w = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
    p[i] = static_cast<std::uint8_t>(w & 0xFF);
    p[i + 1] = static_cast<std::uint8_t>(w >> 8);
  }
  return out;
}

CardSound::CardSound(std::unique_ptr<SoundPlayer> player) : player_(std::move(player)) {}

SharedClip CardSound::clip(int kind, double volume) {
  const double rounded = std::round(volume * 100) / 100;
  if (!(rounded > 0) || kind < 0 || kind > 2) return nullptr;
  std::lock_guard lock(cache_mu_);
  if (rounded != cached_volume_) {
    cached_volume_ = rounded;
    slots_ = {};
  }
  SharedClip& slot = slots_[static_cast<std::size_t>(kind)];
  if (!slot) slot = scale_clip(embedded_clip(kind), rounded);
  return slot;
}

void CardSound::play(SharedClip clip) {
  if (!clip) return;
  std::lock_guard lock(ring_mu_);
  ring_[next_] = clip;
  next_ = (next_ + 1) % ring_.size();
  if (player_) player_->play(clip);
}

std::size_t CardSound::ring_size() {
  std::lock_guard lock(ring_mu_);
  return static_cast<std::size_t>(std::count_if(ring_.begin(), ring_.end(), [](const SharedClip& c) { return c != nullptr; }));
}

}  // namespace cardwick
