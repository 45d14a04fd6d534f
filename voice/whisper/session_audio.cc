/*
 * Implements the three shared cells. Two of them are mutex-guarded slots whose take swaps the
 * content out. The third is a lock-free peak that keeps a float's bits in an atomic integer.
 */
#include "voice/whisper/session_audio.h"

#include <bit>

namespace tolvey::voice {

void SampleBuffer::append(std::span<const float> samples) {
  std::lock_guard lock(mu_);
  samples_.insert(samples_.end(), samples.begin(), samples.end());
}

std::vector<float> SampleBuffer::take() {
  std::vector<float> out;
  std::lock_guard lock(mu_);
  // The swap hands the buffer over without copying and leaves samples_ empty for the next append.
  out.swap(samples_);
  return out;
}

void StreamErrorSlot::store(std::string text) {
  std::lock_guard lock(mu_);
  text_ = std::move(text);
}

std::optional<std::string> StreamErrorSlot::take() {
  std::lock_guard lock(mu_);
  std::optional<std::string> out;
  out.swap(text_);
  return out;
}

void PeakLevel::raise(float rms) {
  // compare_exchange_weak reloads seen when it fails, so the loop retries against the newest value
  // and ends once the stored level is at least rms.
  uint32_t seen = bits_.load();
  // A NaN is never louder, so it never gets in.
  while (rms > std::bit_cast<float>(seen)) {
    if (bits_.compare_exchange_weak(seen, std::bit_cast<uint32_t>(rms))) return;
  }
}

// All-zero bits are +0.0, so after a swap any positive rms replaces the stored level.
float PeakLevel::swap_out() { return std::bit_cast<float>(bits_.exchange(0)); }

float PeakLevel::load() const { return std::bit_cast<float>(bits_.load()); }

}  // namespace tolvey::voice
