// The audio capture library, as the microphone code sees it: input devices,
// their default configuration, and input streams with a data and an error
// callback. The Linux backend (capture_pulse.h) speaks PulseAudio, which also
// serves PipeWire desktops; another system adds its own backend beside it.
//
// Thread-safety: an AudioHost may be called from any thread. A stream's
// callbacks run on the library's capture thread; once the stream is destroyed
// they are never called again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvey::voice {

enum class SampleFormat {
  I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64, DsdU8, DsdU16, DsdU32,
  ALaw, MuLaw,  // companded 8-bit formats that PulseAudio also knows
};

// "i16", "f32", ... as messages show them.
std::string_view sample_format_name(SampleFormat format);

struct InputConfig {
  uint16_t channels = 1;
  uint32_t sample_rate = 16000;  // per channel
  SampleFormat format = SampleFormat::I16;
};

// One delivered buffer of interleaved samples in the machine's byte order.
struct InputBuffer {
  SampleFormat format;
  const void* data;
  std::size_t samples;  // count of samples, not frames
};

enum class AudioErrorKind {
  DeviceBusy,          // another program holds the device
  DeviceNotAvailable,  // unplugged, gone, or its endpoint could not be made
  PermissionDenied,    // the system refuses access to the microphone
  RouteChanged,        // the system moved the stream to another device
  NoAnswer,            // the server left a question unanswered: past its time limit, or it ended first
  Other,
};

struct AudioError {
  AudioErrorKind kind;
  std::string text;  // the library's own words
};

template <class T>
using AudioResult = std::variant<T, AudioError>;

struct AudioDevice {
  std::string id;    // how the library opens it
  std::string name;  // what the person sees; empty when it has none
};

using DataCallback = std::function<void(const InputBuffer&)>;
using ErrorCallback = std::function<void(const AudioError&)>;

// A built input stream. Destroying it stops capture and ends the callbacks.
class InputStream {
 public:
  virtual ~InputStream() = default;
  // Starts delivering buffers; nothing on success.
  virtual std::optional<AudioError> start() = 0;
};

// Every question to the sound server has a time limit of a few seconds: a
// server that stops answering fails it with NoAnswer, never blocks its caller
// for longer.
class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // The input devices in the library's order, or why they cannot be
  // enumerated. Outputs' monitors are not input devices.
  virtual AudioResult<std::vector<AudioDevice>> input_devices() = 0;
  // The default input device; none when the system has no microphone.
  virtual AudioResult<std::optional<AudioDevice>> default_input() = 0;
  virtual AudioResult<InputConfig> default_input_config(const AudioDevice& device) = 0;
  // A stream with the configuration's channels, rate and format and the
  // library's default buffer size; it does not deliver before start().
  virtual AudioResult<std::unique_ptr<InputStream>> build_input_stream(const AudioDevice& device,
                                                                       const InputConfig& config,
                                                                       DataCallback on_data,
                                                                       ErrorCallback on_error) = 0;
};

// The system's audio library (PulseAudio on Linux).
AudioHost& system_audio_host();

}  // namespace tolvey::voice
