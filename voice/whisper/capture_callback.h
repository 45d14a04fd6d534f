// What the capture thread does with each delivered buffer and each stream
// error of a dictation session.
//
// Thread-safety: the callbacks run on the audio library's capture thread; the
// pure helpers are callable from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "voice/whisper/capture.h"
#include "voice/whisper/resampler.h"
#include "voice/whisper/session_audio.h"

namespace tolvey::voice {

// Lives as long as the stream; owned by its data callback.
struct CaptureState {
  std::shared_ptr<PeakLevel> peak;
  std::shared_ptr<SampleBuffer> samples;
  Resampler16k resampler;
  uint16_t channels = 1;
};

// Frames of max(channels, 1) samples, each turned into the mean of its
// converted samples (a last short frame is the mean of what it has). Formats:
// f32 as is (a NaN or infinity as 0), i16 x / 32768, u16 (x - 32768) / 32768;
// other formats give none.
void mix_to_mono(const InputBuffer& buffer, uint16_t channels, std::vector<float>& out);

// Square root of the mean of the squares, in 32-bit floats, summed in order.
float frame_rms(std::span<const float> frame);

// Mixes, resamples to 16 kHz, raises the peak level by the loudest 480-sample
// chunk and appends the result to the session's samples.
void capture_callback(CaptureState& state, const InputBuffer& buffer);

// Records "The microphone stopped ({})." for the utterance loop; a route change
// is ignored, since capture goes on on the new device.
void stream_error_callback(StreamErrorSlot& slot, const AudioError& error);

}  // namespace tolvey::voice
