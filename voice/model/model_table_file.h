// Where the speech models come from in development and tests: the variable
// TOLVEY_VOICE_MODELS names a JSON file whose entries replace the address,
// size and digest of models of the built-in table, so that a local host can
// serve a generated model that verifies:
//
//   {"models": [{"name": "base.en", "address": "http://127.0.0.1:8787/models/ggml-base.en.bin",
//                "size": 3538990, "sha256": "<64 lower-case hex>"}]}
//
// Names and file names stay those of the built-in table. Without the variable
// the built-in table is used.
//
// Thread-safety: configured_models() may be called from any thread; it reads
// the file once per process.
#pragma once

#include <deque>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "voice/model/speech_models.h"

namespace tolvey::voice {

class ModelTable {
 public:
  // The built-in table with the file's entries in place of theirs. A file
  // that is missing, not JSON, or names an unknown model or a bad value is
  // refused whole.
  [[nodiscard]] static Result<ModelTable> from_file(const std::filesystem::path& path);

  ModelTable(ModelTable&&) = default;
  ModelTable(const ModelTable&) = delete;
  ModelTable& operator=(const ModelTable&) = delete;

  std::span<const SpeechModel> models() const { return models_; }

 private:
  ModelTable() = default;
  std::deque<std::string> texts_;  // what the entries' views point into; a deque never moves them
  std::vector<SpeechModel> models_;
};

// TOLVEY_VOICE_MODELS's table when the variable is set and its file is good,
// else the built-in one. A bad file is named once on standard error.
std::span<const SpeechModel> configured_models();

}  // namespace tolvey::voice
