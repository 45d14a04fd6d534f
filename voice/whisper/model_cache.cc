#include "voice/whisper/model_cache.h"

#include <mutex>
#include <utility>

#include <ggml.h>
#include <whisper.h>

#include "common/utf8.h"

namespace tolvey::voice {
namespace {

void discard_log(ggml_log_level, const char*, void*) {}

// whisper.cpp and ggml write to the console unless told otherwise.
void silence_whisper_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    whisper_log_set(discard_log, nullptr);
    ggml_log_set(discard_log, nullptr);
  });
}

constexpr const char* kNoContext = "Failed to create a new whisper context.";

}  // namespace

std::variant<WhisperModel, VoiceStartError> ModelCache::get(const std::filesystem::path& path) {
  std::lock_guard lock(mu_);
  if (model_ && path_ && *path_ == path) return model_;

  silence_whisper_once();
  const std::string text = path.string();
  if (!is_valid_utf8(text)) return VoiceStartError{"the model path is not UTF-8", VoiceErrorCode::Other};

  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;  // this version turns both on by default
  params.flash_attn = false;
  params.gpu_device = 0;
  params.dtw_token_timestamps = false;
  params.dtw_mem_size = 128u * 1024 * 1024;
  whisper_context* ctx = nullptr;
  try {
    ctx = whisper_init_from_file_with_params_no_state(text.c_str(), params);
  } catch (...) {
    ctx = nullptr;  // a malformed file can make the loader throw
  }
  if (ctx == nullptr) {
    return VoiceStartError{std::string("The speech model could not be loaded (") + kNoContext + "); download it again.",
                           VoiceErrorCode::NoModel};
  }
  ++loads_;
  WhisperModel loaded(ctx, whisper_free);
  WhisperModel old = std::exchange(model_, loaded);
  path_ = path;
  // `old` is released here while the lock is held; it frees the old model only
  // if no session holds it any more, which is rare and quick.
  return loaded;
}

void ModelCache::take() {
  WhisperModel old;
  {
    std::lock_guard lock(mu_);
    old = std::move(model_);
    model_.reset();
    path_.reset();
  }
}

WhisperModel ModelCache::peek() {
  std::lock_guard lock(mu_);
  return model_;
}

int ModelCache::loads() {
  std::lock_guard lock(mu_);
  return loads_;
}

ModelCache& model_cache() {
  static ModelCache* cache = new ModelCache();  // never destroyed: threads may outlive main's statics
  return *cache;
}

void take_cached_model() { model_cache().take(); }

}  // namespace tolvey::voice
