/*
 * Picks an input device, checks its default configuration, builds a stream whose callbacks feed
 * the shared sample, peak and error cells, and starts it. Each library failure on the way becomes
 * a VoiceStartError through mic_open_error_text. Device choice looks for the named device in the
 * enumeration first and otherwise takes the default input. A NoAnswer from the server ends the
 * choice at once, so the server is not asked again for the default. list_microphones and
 * default_microphone reuse the same enumeration and default lookup, and report a silent server
 * with kNoAnswerText.
 */
#include "voice/whisper/microphone.h"

#include <algorithm>

#include "voice/whisper/capture_callback.h"

namespace tolvey::voice {
namespace {

constexpr const char* kNoMicrophone = "No microphone was found.";

bool no_answer(const AudioError& e) { return e.kind == AudioErrorKind::NoAnswer; }

// Made where it is used, not kept in a static: a thread still asking the
// server while the process exits finds nothing destroyed under it.
VoiceStartError server_silent() { return {kNoAnswerText, VoiceErrorCode::NoMic}; }

// The default input, or why there is none to use.
std::variant<AudioDevice, VoiceStartError> default_device(AudioHost& host) {
  AudioResult<std::optional<AudioDevice>> got = host.default_input();
  if (auto* e = std::get_if<AudioError>(&got)) {
    // Only NoAnswer gets the server-silent text; any other error from the library reads the same
    // as a missing default, "No microphone was found.".
    return no_answer(*e) ? server_silent() : VoiceStartError{kNoMicrophone, VoiceErrorCode::NoMic};
  }
  std::optional<AudioDevice>& device = std::get<std::optional<AudioDevice>>(got);
  if (!device) return VoiceStartError{kNoMicrophone, VoiceErrorCode::NoMic};
  return std::move(*device);
}

std::variant<AudioDevice, VoiceStartError> choose_device(AudioHost& host, const std::optional<std::string>& name) {
  if (name) {
    AudioResult<std::vector<AudioDevice>> devices = host.input_devices();
    // Only NoAnswer stops the choice here. Any other enumeration failure falls through to the
    // default, so a failing list with the name "USB Mic" still opens the default input.
    if (auto* e = std::get_if<AudioError>(&devices); e && no_answer(*e)) return server_silent();
    if (auto* list = std::get_if<std::vector<AudioDevice>>(&devices)) {
      for (AudioDevice& d : *list) {
        // The comparison is exact and case-sensitive, and the first match wins: with devices b and
        // c both named "USB Mic", b is opened. A nameless device gives nullopt, which never equals
        // a name.
        if (device_name(d) == *name) return std::move(d);
      }
    }
  }
  // Reached with no name, or when no listed device carries it.
  return default_device(host);
}

}  // namespace

VoiceStartError mic_open_error_text(const AudioError& error) {
  switch (error.kind) {
    case AudioErrorKind::DeviceBusy: return {"The microphone is in use by another app.", VoiceErrorCode::NoMic};
    case AudioErrorKind::DeviceNotAvailable: return {kNoMicrophone, VoiceErrorCode::NoMic};
    case AudioErrorKind::PermissionDenied: return {kMicDeniedText, VoiceErrorCode::MicDenied};
    case AudioErrorKind::NoAnswer: return server_silent();
    default: return {"The microphone could not be opened (" + error.text + ").", VoiceErrorCode::NoMic};
  }
}

std::variant<std::unique_ptr<InputStream>, VoiceStartError> open_microphone(
    AudioHost& host, const std::optional<std::string>& name, std::shared_ptr<SampleBuffer> samples,
    std::shared_ptr<PeakLevel> peak, std::shared_ptr<StreamErrorSlot> errors) {
  std::variant<AudioDevice, VoiceStartError> chosen = choose_device(host, name);
  if (auto* e = std::get_if<VoiceStartError>(&chosen)) return std::move(*e);
  // This points into `chosen`, which lives until the function returns, so the pointer stays valid
  // for the config, build and start calls.
  const AudioDevice* device = &std::get<AudioDevice>(chosen);

  AudioResult<InputConfig> config = host.default_input_config(*device);
  if (auto* e = std::get_if<AudioError>(&config)) return mic_open_error_text(*e);
  const InputConfig cfg = std::get<InputConfig>(config);
  // Any other format, I24 for example, fails before a stream is built, and the error text names
  // the format.
  if (cfg.format != SampleFormat::I16 && cfg.format != SampleFormat::U16 && cfg.format != SampleFormat::F32) {
    return VoiceStartError{
        "The microphone's sample format (" + std::string(sample_format_name(cfg.format)) + ") is not supported.",
        VoiceErrorCode::NoMic};
  }

  // The state is captured by value in the data callback, so it lives as long as that callback
  // does. The resampler is picked from the device's rate, for example 32000.
  auto state = std::make_shared<CaptureState>(
      CaptureState{std::move(peak), std::move(samples), Resampler16k::for_rate(cfg.sample_rate), cfg.channels});
  AudioResult<std::unique_ptr<InputStream>> built = host.build_input_stream(
      *device, cfg, [state](const InputBuffer& b) { capture_callback(*state, b); },
      [errors](const AudioError& e) { stream_error_callback(*errors, e); });
  if (auto* e = std::get_if<AudioError>(&built)) return mic_open_error_text(*e);
  std::unique_ptr<InputStream> stream = std::move(std::get<std::unique_ptr<InputStream>>(built));
  if (std::optional<AudioError> e = stream->start()) {
    // The stream is destroyed before the error is returned, so a stream that failed to start is
    // not left open.
    stream.reset();
    return mic_open_error_text(*e);
  }
  return stream;
}

std::optional<std::string> device_name(const AudioDevice& device) {
  // An empty name counts as no name, which is why nameless devices never match and are left out of
  // the list.
  if (device.name.empty()) return std::nullopt;
  return device.name;
}

Result<std::vector<std::string>> list_microphones(AudioHost& host) {
  std::vector<std::string> names;
  AudioResult<std::vector<AudioDevice>> devices = host.input_devices();
  if (auto* e = std::get_if<AudioError>(&devices)) {
    if (no_answer(*e)) return fail(kNoAnswerText);
    // Failures other than NoAnswer give an empty list, not an error.
    return names;
  }
  for (const AudioDevice& d : std::get<std::vector<AudioDevice>>(devices)) {
    std::optional<std::string> n = device_name(d);
    // The linear search keeps the first occurrence and the library's order: Headset, USB Mic, USB
    // Mic and "" give {Headset, USB Mic}.
    if (n && std::find(names.begin(), names.end(), *n) == names.end()) names.push_back(std::move(*n));
  }
  return names;
}

Status default_microphone(AudioHost& host) {
  std::variant<AudioDevice, VoiceStartError> device = default_device(host);
  // Only whether a default exists is reported; the device found is dropped.
  if (auto* e = std::get_if<VoiceStartError>(&device)) return fail(e->text);
  return {};
}

}  // namespace tolvey::voice
