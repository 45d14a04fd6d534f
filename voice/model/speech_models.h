// The three English speech models that dictation can use, where each one's
// file lives in the data folder, and whether it is there.
//
//   if (auto m = model_by_name("base.en")) path = model_path(data_dir, *m);
//
// Thread-safety: pure functions over a read-only table (or the table a test
// passes in); callable from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace tolvey::voice {

struct SpeechModel {
  std::string_view name;     // as the page and the settings say it, e.g. "base.en"
  std::string_view file;     // file name in the model folder
  std::string_view address;  // HTTPS address it is fetched from
  std::string_view sha256;   // expected digest of the whole file, lower-case hex
  uint64_t size;             // exact length in bytes
};

// tiny.en, base.en, small.en, in this order.
std::span<const SpeechModel> speech_models();

// The entry whose name equals `name` byte for byte, if any.
std::optional<SpeechModel> model_by_name(std::string_view name,
                                         std::span<const SpeechModel> table = speech_models());

// data_dir/voice/<file>.
std::filesystem::path model_path(const std::filesystem::path& data_dir, const SpeechModel& model);

// True only for a regular file (links followed) of exactly the model's size.
bool model_present(const std::filesystem::path& data_dir, const SpeechModel& model);

}  // namespace tolvey::voice
