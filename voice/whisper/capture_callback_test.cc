#include "voice/whisper/capture_callback.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "voice/whisper/utterance_loop.h"

namespace tolvey::voice {
namespace {

template <class T>
std::vector<float> mono(const std::vector<T>& samples, SampleFormat f, uint16_t channels) {
  std::vector<float> out;
  mix_to_mono(InputBuffer{f, samples.data(), samples.size()}, channels, out);
  return out;
}

TEST(MixToMono, ConvertsAndAveragesEachFrame) {
  EXPECT_EQ(mono(std::vector<int16_t>{16384, -16384, 32767, 32767}, SampleFormat::I16, 2),
            (std::vector<float>{0.0f, 0.999969482421875f}));
  EXPECT_EQ(mono(std::vector<uint16_t>{32768, 0, 65535}, SampleFormat::U16, 1),
            (std::vector<float>{0.0f, -1.0f, 0.999969482421875f}));
  EXPECT_EQ(mono(std::vector<float>{0.25f, -0.5f, 1.5f}, SampleFormat::F32, 1),
            (std::vector<float>{0.25f, -0.5f, 1.5f}));
  EXPECT_EQ(mono(std::vector<int16_t>{-32768}, SampleFormat::I16, 1), (std::vector<float>{-1.0f}));
}

TEST(MixToMono, LastShortFrameIsTheMeanOfWhatItHas) {
  // Three channels, seven samples: frames of 3, 3 and 1.
  EXPECT_EQ(mono(std::vector<float>{0.3f, 0.3f, 0.3f, 0.0f, 0.6f, 0.0f, 0.8f}, SampleFormat::F32, 3),
            (std::vector<float>{(0.3f + 0.3f + 0.3f) / 3.0f, 0.2f, 0.8f}));
}

TEST(MixToMono, ZeroChannelsCountsAsOne) {
  EXPECT_EQ(mono(std::vector<float>{0.5f, 0.25f}, SampleFormat::F32, 0), (std::vector<float>{0.5f, 0.25f}));
}

std::vector<float> resample(uint32_t rate, const std::vector<float>& in, Resampler16k* r = nullptr) {
  Resampler16k own = Resampler16k::for_rate(rate);
  std::vector<float> out;
  resample_to_16k(r ? *r : own, in, out);
  return out;
}

std::vector<float> ramp(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i % 100) / 100.0f;
  return v;
}

TEST(Resample, At48kEveryOutputIsTheMeanOfThree) {
  const std::vector<float> in = ramp(480);
  const std::vector<float> out = resample(48000, in);
  ASSERT_EQ(out.size(), 160u);
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_FLOAT_EQ(out[i], (in[3 * i] + in[3 * i + 1] + in[3 * i + 2]) / 3.0f) << i;
  }
}

TEST(Resample, At16kAndBelowInputPassesOneForOne) {
  const std::vector<float> in = ramp(10);
  EXPECT_EQ(resample(8000, in), in);
  EXPECT_EQ(resample(16000, in), in);
}

TEST(Resample, At44100The160thOutputComesWithThe442ndInput) {
  Resampler16k r = Resampler16k::for_rate(44100);
  EXPECT_EQ(resample(44100, ramp(441), &r).size(), 159u);
  EXPECT_EQ(resample(44100, {0.5f}, &r).size(), 1u);
  // Outputs are means of 2 or 3 inputs.
  Resampler16k fresh = Resampler16k::for_rate(44100);
  std::vector<float> ones(441, 1.0f);
  for (float v : resample(44100, ones, &fresh)) EXPECT_FLOAT_EQ(v, 1.0f);
}

TEST(Resample, StateCarriesOverBetweenBuffers) {
  const std::vector<float> in = ramp(1000);
  const std::vector<float> whole = resample(44100, in);
  Resampler16k r = Resampler16k::for_rate(44100);
  std::vector<float> pieces;
  for (size_t start = 0; start < in.size(); start += 7) {
    std::vector<float> part(in.begin() + start, in.begin() + std::min(in.size(), start + 7));
    resample_to_16k(r, part, pieces);
  }
  EXPECT_EQ(pieces, whole);
}

TEST(FrameRms, IsTheRootOfTheMeanSquare) {
  EXPECT_FLOAT_EQ(frame_rms(std::vector<float>{0.5f, -0.5f}), 0.5f);
  EXPECT_FLOAT_EQ(frame_rms(std::vector<float>{3.0f, 4.0f}), std::sqrt(12.5f));
  EXPECT_EQ(frame_rms({}), 0.0f);
}

TEST(PeakLevel, KeepsTheLoudestUntilSwappedOut) {
  PeakLevel p;
  EXPECT_EQ(p.load(), 0.0f);
  p.raise(0.3f);
  p.raise(0.1f);
  p.raise(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(p.load(), 0.3f);
  p.raise(0.7f);
  EXPECT_EQ(p.swap_out(), 0.7f);
  EXPECT_EQ(p.load(), 0.0f);
}

TEST(CaptureCallback, AppendsResampledSamplesAndRaisesPeakByLoudestChunk) {
  CaptureState s{std::make_shared<PeakLevel>(), std::make_shared<SampleBuffer>(), Resampler16k::for_rate(16000), 1};
  // 960 samples: a quiet chunk of 480 then a loud one.
  std::vector<float> in(960, 0.1f);
  for (size_t i = 480; i < 960; ++i) in[i] = (i % 2) ? 0.5f : -0.5f;
  capture_callback(s, InputBuffer{SampleFormat::F32, in.data(), in.size()});
  EXPECT_EQ(s.samples->take(), in);
  EXPECT_FLOAT_EQ(s.peak->load(), 0.5f);

  // A buffer that completes no output sample changes nothing.
  CaptureState slow{std::make_shared<PeakLevel>(), std::make_shared<SampleBuffer>(), Resampler16k::for_rate(48000), 2};
  const int16_t two[] = {1000, 1000};
  capture_callback(slow, InputBuffer{SampleFormat::I16, two, 2});
  EXPECT_TRUE(slow.samples->take().empty());
  EXPECT_EQ(slow.peak->load(), 0.0f);
}

// One NaN or infinity from a float source must not poison what follows it:
// the peak level, and the noise floor that decides what is speech.
TEST(CaptureCallback, NonFiniteSamplesAreSilence) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(mono(std::vector<float>{kNaN, kInf, -kInf, 0.5f}, SampleFormat::F32, 1),
            (std::vector<float>{0.0f, 0.0f, 0.0f, 0.5f}));
  EXPECT_EQ(mono(std::vector<float>{0.5f, kNaN}, SampleFormat::F32, 2), (std::vector<float>{0.25f}));

  CaptureState s{std::make_shared<PeakLevel>(), std::make_shared<SampleBuffer>(), Resampler16k::for_rate(48000), 1};
  std::vector<float> in(3 * 480, 0.1f);
  in[700] = kNaN;
  capture_callback(s, InputBuffer{SampleFormat::F32, in.data(), in.size()});
  const std::vector<float> out = s.samples->take();
  ASSERT_EQ(out.size(), 480u);
  for (float x : out) ASSERT_TRUE(std::isfinite(x));
  EXPECT_FLOAT_EQ(s.peak->load(), frame_rms(out));
  const float floor = next_noise_floor(kStartNoiseFloor, frame_rms(out), false);
  EXPECT_TRUE(floor >= kMinNoiseFloor && floor <= kMaxNoiseFloor) << floor;
}

TEST(StreamErrorCallback, StoresTheNewestFailureAndIgnoresRouteChanges) {
  StreamErrorSlot slot;
  stream_error_callback(slot, AudioError{AudioErrorKind::RouteChanged, "moved"});
  EXPECT_FALSE(slot.take());
  stream_error_callback(slot, AudioError{AudioErrorKind::DeviceNotAvailable, "first"});
  stream_error_callback(slot, AudioError{AudioErrorKind::Other, "Connection terminated"});
  EXPECT_EQ(slot.take(), "The microphone stopped (Connection terminated).");
  EXPECT_FALSE(slot.take());
}

}  // namespace
}  // namespace tolvey::voice
