#include "voice/whisper/resampler.h"

namespace tolvey::voice {

void resample_to_16k(Resampler16k& r, std::span<const float> mono, std::vector<float>& out) {
  for (float x : mono) {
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
}

}  // namespace tolvey::voice
