#include "voice/whisper/capture_callback.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tolvey::voice {
namespace {

template <class T>
T sample_at(const void* data, std::size_t i) {
  T v;
  std::memcpy(&v, static_cast<const unsigned char*>(data) + i * sizeof(T), sizeof(T));
  return v;
}

float converted(const InputBuffer& b, std::size_t i) {
  constexpr float kScale = 1.0f / 32768.0f;  // 2^-15, exact
  switch (b.format) {
    case SampleFormat::F32: {
      // A NaN or infinity would stay in every sum it enters (the noise floor
      // too, for the rest of the session): it counts as silence.
      const float x = sample_at<float>(b.data, i);
      return std::isfinite(x) ? x : 0.0f;
    }
    case SampleFormat::I16: return static_cast<float>(sample_at<int16_t>(b.data, i)) * kScale;
    case SampleFormat::U16: return (static_cast<float>(sample_at<uint16_t>(b.data, i)) - 32768.0f) * kScale;
    default: return 0.0f;
  }
}

bool mixable(SampleFormat f) { return f == SampleFormat::F32 || f == SampleFormat::I16 || f == SampleFormat::U16; }

// Calls `each` with the mono value of every frame, in order.
template <class F>
void for_each_mono(const InputBuffer& buffer, uint16_t channels, F each) {
  if (!mixable(buffer.format)) return;
  const std::size_t frame = std::max<std::size_t>(channels, 1);
  for (std::size_t start = 0; start < buffer.samples; start += frame) {
    const std::size_t n = std::min(frame, buffer.samples - start);
    float sum = 0.0f;
    for (std::size_t i = 0; i < n; ++i) sum += converted(buffer, start + i);
    each(sum / static_cast<float>(n));
  }
}

}  // namespace

void mix_to_mono(const InputBuffer& buffer, uint16_t channels, std::vector<float>& out) {
  for_each_mono(buffer, channels, [&](float x) { out.push_back(x); });
}

float frame_rms(std::span<const float> frame) {
  if (frame.empty()) return 0.0f;
  float squares = 0.0f;
  for (float x : frame) squares += x * x;
  return std::sqrt(squares / static_cast<float>(frame.size()));
}

void capture_callback(CaptureState& state, const InputBuffer& buffer) {
  // Mixing feeds the resampler directly: the output is the only allocation.
  std::vector<float> out;
  const double frames = static_cast<double>(buffer.samples) / std::max<uint16_t>(state.channels, 1);
  out.reserve(static_cast<std::size_t>(frames / std::max(state.resampler.ratio, 1.0)) + 2);
  for_each_mono(buffer, state.channels, [&](float x) { resample_one(state.resampler, x, out); });
  constexpr std::size_t kChunk = 480;
  for (std::size_t start = 0; start < out.size(); start += kChunk) {
    const std::size_t n = std::min(kChunk, out.size() - start);
    state.peak->raise(frame_rms(std::span(out).subspan(start, n)));
  }
  state.samples->append(out);
}

void stream_error_callback(StreamErrorSlot& slot, const AudioError& error) {
  if (error.kind == AudioErrorKind::RouteChanged) return;
  slot.store("The microphone stopped (" + error.text + ").");
}

}  // namespace tolvey::voice
