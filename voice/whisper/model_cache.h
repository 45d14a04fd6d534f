// The one speech model loaded in the process. It stays loaded between
// sessions; a session that asks for the same file (compared component by
// component) shares it, one that asks for another file replaces it. Each
// running speech thread holds its own reference, so a replaced or taken model
// is freed only when its last session ends.
//
//   auto got = model_cache().get(path);  // loads under the lock on a miss
//   take_cached_model();                 // at shutdown
//
// Thread-safety: any thread. The lock is held for a whole load, so a second
// start waits for the first; callers hold no other lock but the voice gate.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "voice/whisper/voice_report.h"

struct whisper_context;

namespace tolvey::voice {

// A loaded whisper.cpp context; whisper.cpp frees it with the last holder.
using WhisperModel = std::shared_ptr<whisper_context>;

class ModelCache {
 public:
  // The cached model when `path` names it, else the model loaded from `path`
  // (replacing the entry). A failed load leaves the entry as it was.
  [[nodiscard]] std::variant<WhisperModel, VoiceStartError> get(const std::filesystem::path& path);

  // Empties the cache; the reference is released outside the lock.
  void take();

  // The cached model, if any (for tests and status).
  WhisperModel peek();

  // How many loads this cache has made (for tests).
  int loads();

 private:
  std::mutex mu_;
  std::optional<std::filesystem::path> path_;
  WhisperModel model_;
  int loads_ = 0;
};

// The process-wide cache, created on first use.
ModelCache& model_cache();

// Empties the process-wide cache (shutdown and restart).
void take_cached_model();

}  // namespace tolvey::voice
