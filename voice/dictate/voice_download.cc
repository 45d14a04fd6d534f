#include "voice/dictate/voice_download.h"

#include <algorithm>

#include "voice/model/model_download.h"

namespace tolvey::voice {

void DownloadProgressEvents::operator()(std::uint64_t done, std::uint64_t total) {
  const std::uint64_t step = std::max<std::uint64_t>(total / 100, 1);
  std::lock_guard lock(mu_);
  if (done != total && done != 0 && done < last_ + step) return;
  last_ = done;
  Json event = Json::object();
  event["model"] = model_;
  event["done"] = done;
  event["total"] = total;
  events_.emit_all("tolvey:voice-download", event);
}

Result<Json> voice_download(const DictationHost& host, const std::string& name) {
  const auto model = model_by_name(name, host.services.models);
  if (!model) return fail("Not a speech model Tolvey knows.");
  const bool taken = host.voice.with([&](VoiceState& v) {
    if (v.downloading) return false;
    v.downloading = std::string(model->name);
    return true;
  });
  if (!taken) return fail(kDownloadRunning);
  // A cancel asked for before this download began does not stop it.
  host.download_cancel.exchange(false);
  host.log("voice: downloading the " + name + " model (" + std::to_string(model->size / 1000000) + " MB)");

  DownloadProgressEvents progress(host.events, name);
  DownloadOptions options;
  options.user_agent = "tolvey-desktop/" + host.app_version;
  options.stall_limit = host.services.download_stall_limit;
  auto got = download_model(
      host.data_dir, *model, options, [&progress](std::uint64_t done, std::uint64_t total) { progress(done, total); },
      host.download_cancel);
  host.voice.with([](VoiceState& v) { v.downloading.reset(); });

  if (got) {
    host.log("voice: the " + name + " model is downloaded");
    return Json(nullptr);
  }
  if (got.error() == kDownloadCancelled) return fail("cancelled");
  host.note_problem("The speech model could not be downloaded", "voice", got.error());
  return fail(kDownloadFailed);
}

}  // namespace tolvey::voice
