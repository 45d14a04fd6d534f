// Box-average resampling to 16 kHz: each output is the mean of the inputs
// since the previous one. No filter, no interpolation; input at 16 kHz or
// below comes out unchanged, one for one.
//
// Thread-safety: a Resampler16k belongs to one thread (the capture thread).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tolvey::voice {

struct Resampler16k {
  double ratio = 1.0;     // input rate / 16000
  double position = 0.0;  // inputs since the last output, less the ratios paid
  float sum = 0.0f;
  uint32_t count = 0;

  static Resampler16k for_rate(uint32_t sample_rate) { return Resampler16k{sample_rate / 16000.0}; }
};

// Appends the 16 kHz samples that `mono` completes to `out`. The state carries
// over, so a call may produce nothing.
void resample_to_16k(Resampler16k& r, std::span<const float> mono, std::vector<float>& out);

// One input value of the above.
inline void resample_one(Resampler16k& r, float x, std::vector<float>& out) {
  r.sum += x;
  r.count += 1;
  r.position += 1.0;
  if (r.position >= r.ratio) {
    r.position -= r.ratio;
    out.push_back(r.sum / static_cast<float>(r.count));
    r.sum = 0.0f;
    r.count = 0;
  }
}

}  // namespace tolvey::voice
