// The `voice_download` command: one speech-model download at a time in the
// whole program, its progress sent to every window as "tolvey:voice-download"
// {model, done, total}, about one event per hundredth of the total.
//
//   auto r = voice_download(host, "base.en");   // null, "cancelled", or one sentence
//
// Thread-safety: voice_download blocks for the whole transfer (a blocking
// worker); `download_cancel` stops it from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "common/events.h"
#include "common/json.h"
#include "common/result.h"
#include "voice/dictate/dictation.h"

namespace tolvey::voice {

inline constexpr const char* kDownloadRunning = "A speech model is already downloading.";
inline constexpr const char* kDownloadFailed =
    "The speech model could not be downloaded. Check the connection and try again.";

// Sends the progress of one download, throttled: the first (done 0), the one
// that reaches the total, and between them one whenever done has grown by a
// hundredth of the total since the last event sent.
// Thread-safety: any thread; each call's test and send are one step.
class DownloadProgressEvents {
 public:
  DownloadProgressEvents(EventSink& events, std::string model) : events_(events), model_(std::move(model)) {}
  void operator()(std::uint64_t done, std::uint64_t total);

 private:
  EventSink& events_;
  const std::string model_;
  std::mutex mu_;
  std::uint64_t last_ = 0;
};

[[nodiscard]] Result<Json> voice_download(const DictationHost& host, const std::string& model);

}  // namespace tolvey::voice
