// Collects a session's reports for tests, from any thread, and waits for one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "voice/whisper/voice_report.h"

namespace tolvey::voice {

class ReportLog {
 public:
  VoiceReporter reporter() {
    return [this](VoiceReport r) {
      std::lock_guard lock(mu_);
      reports_.push_back(std::move(r));
      cv_.notify_all();
    };
  }

  std::vector<VoiceReport> reports() {
    std::lock_guard lock(mu_);
    return reports_;
  }

  // The reports without Level ones.
  std::vector<VoiceReport> texts() {
    std::vector<VoiceReport> out;
    for (VoiceReport& r : reports()) {
      if (!std::holds_alternative<Level>(r)) out.push_back(std::move(r));
    }
    return out;
  }

  template <class T>
  size_t count() {
    size_t n = 0;
    for (const VoiceReport& r : reports()) n += std::holds_alternative<T>(r);
    return n;
  }

  // Waits (generously: machines are shared) until a report of kind T came.
  template <class T>
  bool wait_for(std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      for (const VoiceReport& r : reports_) {
        if (std::holds_alternative<T>(r)) return true;
      }
      return false;
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<VoiceReport> reports_;
};

}  // namespace tolvey::voice
