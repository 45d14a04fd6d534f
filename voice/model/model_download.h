// Fetching one speech model file: streamed into a part file beside the model,
// hashed while it streams, checked for its exact size and SHA-256, then
// renamed into place.
//
//   auto got = download_model(data_dir, *model_by_name("base.en"), {.user_agent = "tolvey-desktop/0.1.2"},
//                             [](uint64_t done, uint64_t total) { ... }, cancel);
//   if (!got) log(got.error());   // "download failed: HTTP 404 Not Found", ...
//
// Thread-safety: download_model blocks its caller (a blocking worker) for the
// whole transfer; any number may run at once on different models. The cancel
// flag may be set from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "common/clock.h"
#include "common/result.h"
#include "voice/model/speech_models.h"

namespace tolvey::voice {

// The failure text of a download that the cancel flag stopped.
inline constexpr const char* kDownloadCancelled = "the download was cancelled";

// Told (done, total) when the body starts (done 0) and after every chunk.
using DownloadProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

struct DownloadOptions {
  std::string user_agent;  // the only header the program adds
  // A transfer that moves no byte this long fails (connecting and waiting for
  // the head included), so a stalled host cannot hold the download forever.
  Millis stall_limit{60'000};
  Clock* clock = nullptr;  // real_clock()
};

// Downloads `model` into data_dir/voice/, replacing a model file already
// there only once the new one has verified. Gives the model's path, or the
// failure's text (lower-case, for the log and the problem's detail).
[[nodiscard]] Result<std::filesystem::path> download_model(const std::filesystem::path& data_dir,
                                                           const SpeechModel& model, const DownloadOptions& options,
                                                           const DownloadProgress& progress,
                                                           const std::atomic<bool>& cancel);

// The part file of a model file: "ggml-base.en.bin" gives "ggml-base.en.bin.part".
std::filesystem::path part_file_path(const std::filesystem::path& model_file);

// "404 Not Found"; "599 <unknown status code>" for a code without a standard phrase.
std::string http_status_text(long code);

}  // namespace tolvey::voice
