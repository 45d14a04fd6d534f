// A scripted audio library for tests: devices, configurations and failures
// are set by the test, and the test pushes buffers and errors into the open
// stream as the capture thread would.
//
// Thread-safety: any thread; the test's pushes stand in for the capture thread.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "voice/whisper/capture.h"

namespace tolvey::voice {

class FakeAudioHost final : public AudioHost {
 public:
  std::optional<std::vector<AudioDevice>> devices = std::vector<AudioDevice>{};  // none: enumeration fails
  std::optional<AudioDevice> default_device;
  std::map<std::string, AudioResult<InputConfig>> configs;  // by device id; missing: 1 ch, 16 kHz, i16
  std::optional<AudioError> build_error;
  std::optional<AudioError> start_error;
  bool silent = false;  // the server answers no question: every one fails with NoAnswer

  AudioResult<std::vector<AudioDevice>> input_devices() override {
    if (silent) return no_answer();
    if (!devices) return AudioError{AudioErrorKind::Other, "enumeration failed"};
    return *devices;
  }
  AudioResult<std::optional<AudioDevice>> default_input() override {
    if (silent) return no_answer();
    return default_device;
  }
  AudioResult<InputConfig> default_input_config(const AudioDevice& d) override {
    if (silent) return no_answer();
    auto it = configs.find(d.id);
    return it == configs.end() ? AudioResult<InputConfig>(InputConfig{}) : it->second;
  }

  AudioResult<std::unique_ptr<InputStream>> build_input_stream(const AudioDevice& d, const InputConfig& c,
                                                               DataCallback data, ErrorCallback error) override {
    if (silent) return no_answer();
    if (build_error) return *build_error;
    std::lock_guard lock(mu_);
    opened_ = d.id;
    config_ = c;
    data_ = std::move(data);
    error_ = std::move(error);
    open_ = true;
    return std::unique_ptr<InputStream>(new Stream(*this));
  }

  // What the last build opened, and whether that stream still exists.
  std::string opened() {
    std::lock_guard lock(mu_);
    return opened_;
  }
  bool open() {
    std::lock_guard lock(mu_);
    return open_;
  }
  // Delivers a buffer or an error to the open stream; false when none is open.
  bool push(const InputBuffer& b) {
    std::lock_guard lock(mu_);
    if (!open_ || !started_) return false;
    data_(b);
    return true;
  }
  bool fail(const AudioError& e) {
    std::lock_guard lock(mu_);
    if (!open_) return false;
    error_(e);
    return true;
  }

 private:
  static AudioError no_answer() { return AudioError{AudioErrorKind::NoAnswer, "no answer"}; }

  class Stream final : public InputStream {
   public:
    explicit Stream(FakeAudioHost& host) : host_(host) {}
    ~Stream() override {
      std::lock_guard lock(host_.mu_);
      host_.open_ = false;
      host_.started_ = false;
      host_.data_ = nullptr;
      host_.error_ = nullptr;
    }
    std::optional<AudioError> start() override {
      if (host_.start_error) return host_.start_error;
      std::lock_guard lock(host_.mu_);
      host_.started_ = true;
      return std::nullopt;
    }

   private:
    FakeAudioHost& host_;
  };

  std::mutex mu_;
  std::string opened_;
  InputConfig config_;
  DataCallback data_;
  ErrorCallback error_;
  bool open_ = false;
  bool started_ = false;
};

}  // namespace tolvey::voice
