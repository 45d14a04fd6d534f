/*
 * Passes each mono sample through resample_one in order, so the box state carries across calls.
 */
#include "voice/whisper/resampler.h"

namespace tolvey::voice {

void resample_to_16k(Resampler16k& r, std::span<const float> mono, std::vector<float>& out) {
  for (float x : mono) resample_one(r, x, out);
}

}  // namespace tolvey::voice
