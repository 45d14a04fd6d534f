// A dictation host for tests: voice settings kept in memory, a real data
// folder in a temporary folder, recorded events, log lines and problems, a
// scripted audio library and a fake speech engine whose sessions the test
// drives.
//
// Thread-safety: the recorders may be called from any thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/test_dir.h"
#include "voice/dictate/dictation.h"
#include "voice/whisper/fake_audio_host.h"

namespace tolvey::voice::dictate_test {

struct SentEvent {
  std::string label;  // empty: to every window
  std::string name;
  Json payload;
};

class RecordingEvents final : public EventSink {
 public:
  void emit_all(std::string_view event, const Json& payload) override { add({"", std::string(event), payload}); }
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override {
    add({std::string(label), std::string(event), payload});
  }
  void keep_answer(std::string_view, std::string_view, const Json&) override {}
  std::vector<SentEvent> sent() const {
    std::lock_guard lock(mu_);
    return sent_;
  }
  // The payloads of `name` sent to `label`.
  std::vector<Json> to(const std::string& label, const std::string& name = "tolvey:voice") const {
    std::vector<Json> out;
    for (const auto& e : sent())
      if (e.label == label && e.name == name) out.push_back(e.payload);
    return out;
  }

 private:
  void add(SentEvent e) {
    std::lock_guard lock(mu_);
    sent_.push_back(std::move(e));
  }
  mutable std::mutex mu_;
  std::vector<SentEvent> sent_;
};

// A started fake engine: it reports what the test says and, like the real
// one, a last Final for pending speech on stop, then Ended.
class FakeEngine final : public EngineHandle {
 public:
  FakeEngine(VoiceReporter reporter, std::string pending) : reporter_(std::move(reporter)), pending_(std::move(pending)) {}
  void report(VoiceReport r) { reporter_(std::move(r)); }
  void stop() override { finish(false); }
  void cancel() override { finish(true); }
  std::string how() const { return how_; }  // "", "stopped" or "cancelled"

 private:
  void finish(bool cancel) {
    if (!how_.empty()) return;
    how_ = cancel ? "cancelled" : "stopped";
    if (!cancel && !pending_.empty()) reporter_(Final{pending_});
    reporter_(Ended{});
  }
  VoiceReporter reporter_;
  std::string pending_;
  std::string how_;
};

struct EngineStarts {
  struct Start {
    std::filesystem::path model;
    std::optional<std::string> mic;
  };
  std::mutex mu;
  std::vector<Start> starts;
  std::vector<FakeEngine*> engines;         // owned by the sessions
  std::optional<VoiceStartError> fail_with;  // the next starts fail so
  std::string pending = "last words";        // what each engine has pending at stop

  EngineStart starter() {
    return [this](const std::filesystem::path& model, std::optional<std::string> mic, VoiceReporter reporter)
               -> std::variant<std::unique_ptr<EngineHandle>, VoiceStartError> {
      std::lock_guard lock(mu);
      starts.push_back({model, mic});
      if (fail_with) return *fail_with;
      auto engine = std::make_unique<FakeEngine>(std::move(reporter), pending);
      engines.push_back(engine.get());
      return engine;
    };
  }
};

class DictateFixture {
 public:
  DictateFixture() {
    audio.default_device = AudioDevice{"mic", "Desk Mic"};
    audio.devices = std::vector<AudioDevice>{{"mic", "Desk Mic"}, {"usb", "USB Mic"}};
    services.start = engines.starter();
    services.audio = &audio;
    services.models = speech_models();
    services.open_settings = [this]() -> Status {
      ++settings_opened;
      return {};
    };
  }

  DictationHost host() {
    return DictationHost{
        .voice_gate = gate,
        .voice = voice,
        .download_cancel = download_cancel,
        .read_prefs = [this] { return voice_prefs(); },
        .change_prefs =
            [this](const std::function<void(VoicePrefs&)>& change) {
              std::lock_guard lock(mu_);
              change(prefs_);
              ++prefs_saved;
            },
        .data_dir = dir.path(),
        .app_version = "0.1.2",
        .events = events,
        .log = [this](std::string_view t) {
          std::lock_guard lock(mu_);
          log_lines.emplace_back(t);
        },
        .note_problem = [this](std::string_view what, std::string_view where, std::string_view detail) {
          std::lock_guard lock(mu_);
          problems.push_back({std::string(what), std::string(where), std::string(detail)});
        },
        .services = services,
    };
  }

  void set_voice_prefs(const std::function<void(VoicePrefs&)>& change) {
    std::lock_guard lock(mu_);
    change(prefs_);
  }
  VoicePrefs voice_prefs() {
    std::lock_guard lock(mu_);
    return prefs_;
  }

  tolvey::TestDir dir;
  std::mutex gate;
  Guarded<VoiceState> voice;
  std::atomic<bool> download_cancel{false};
  RecordingEvents events;
  FakeAudioHost audio;
  EngineStarts engines;
  VoiceServices services;
  int settings_opened = 0;
  int prefs_saved = 0;  // writes through the host
  std::vector<std::string> log_lines;
  std::vector<std::vector<std::string>> problems;  // what, where, detail

 private:
  std::mutex mu_;
  VoicePrefs prefs_;
};

}  // namespace tolvey::voice::dictate_test
