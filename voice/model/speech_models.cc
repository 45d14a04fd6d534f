#include "voice/model/speech_models.h"

#include <system_error>

namespace tolvey::voice {
namespace {

#define TOLVEY_MODEL_HOST "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/"

constexpr SpeechModel kModels[] = {
    {"tiny.en", "ggml-tiny.en.bin", TOLVEY_MODEL_HOST "ggml-tiny.en.bin",
     "921e4cf8686fdd993dcd081a5da5b6c365bfde1162e72b08d75ac75289920b1f", 77'704'715},
    {"base.en", "ggml-base.en.bin", TOLVEY_MODEL_HOST "ggml-base.en.bin",
     "a03779c86df3323075f5e796cb2ce5029f00ec8869eee3fdfb897afe36c6d002", 147'964'211},
    {"small.en", "ggml-small.en.bin", TOLVEY_MODEL_HOST "ggml-small.en.bin",
     "c6138d6d58ecc8322097e0f987c32f1be8bb0a18532a3f88f734d1bbf9c41e5d", 487'614'201},
};

#undef TOLVEY_MODEL_HOST

}  // namespace

std::span<const SpeechModel> speech_models() { return kModels; }

std::optional<SpeechModel> model_by_name(std::string_view name, std::span<const SpeechModel> table) {
  for (const SpeechModel& m : table) {
    if (m.name == name) return m;
  }
  return std::nullopt;
}

std::filesystem::path model_path(const std::filesystem::path& data_dir, const SpeechModel& model) {
  return data_dir / "voice" / std::filesystem::path(model.file);
}

bool model_present(const std::filesystem::path& data_dir, const SpeechModel& model) {
  std::error_code ec;
  const std::filesystem::path path = model_path(data_dir, model);
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::is_regular_file(status)) return false;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  return !ec && size == model.size;
}

}  // namespace tolvey::voice
