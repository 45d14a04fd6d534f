#include "voice/model/model_table_file.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "common/fileio.h"
#include "common/json.h"

namespace tolvey::voice {
namespace {

bool lower_hex_64(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

Result<ModelTable> ModelTable::from_file(const std::filesystem::path& path) {
  const auto text = read_file(path);
  if (!text) return fail("cannot read " + path.string());
  auto parsed = parse_json_strict(*text);
  if (!parsed) return fail(path.string() + ": " + parsed.error());
  const Json& root = *parsed;
  if (!root.is_object() || !root.contains("models") || !root["models"].is_array()) {
    return fail(path.string() + ": no \"models\" list");
  }
  ModelTable table;
  for (const SpeechModel& m : speech_models()) table.models_.push_back(m);
  for (const Json& entry : root["models"]) {
    if (!entry.is_object()) return fail(path.string() + ": an entry is not an object");
    const Json* name = entry.contains("name") ? &entry["name"] : nullptr;
    const Json* address = entry.contains("address") ? &entry["address"] : nullptr;
    const Json* sha = entry.contains("sha256") ? &entry["sha256"] : nullptr;
    const Json* size = entry.contains("size") ? &entry["size"] : nullptr;
    if (!name || !name->is_string() || !address || !address->is_string() || !sha || !sha->is_string() || !size ||
        !size->is_number_unsigned()) {
      return fail(path.string() + ": each entry needs name, address, sha256 and size");
    }
    const std::string a = address->get<std::string>();
    if (!a.starts_with("http://") && !a.starts_with("https://")) {
      return fail(path.string() + ": an address must be http or https");
    }
    if (!lower_hex_64(sha->get<std::string>())) return fail(path.string() + ": sha256 must be 64 lower-case hex");
    SpeechModel* target = nullptr;
    for (SpeechModel& m : table.models_) {
      if (m.name == name->get<std::string>()) target = &m;
    }
    if (!target) return fail(path.string() + ": no model is named " + name->get<std::string>());
    target->address = table.texts_.emplace_back(a);
    target->sha256 = table.texts_.emplace_back(sha->get<std::string>());
    target->size = size->get<std::uint64_t>();
  }
  return table;
}

std::span<const SpeechModel> configured_models() {
  static const std::optional<ModelTable> table = []() -> std::optional<ModelTable> {
    const char* file = std::getenv("TOLVEY_VOICE_MODELS");
    if (!file || !*file) return std::nullopt;
    auto read = ModelTable::from_file(file);
    if (!read) {
      std::fprintf(stderr, "tolvey: TOLVEY_VOICE_MODELS ignored: %s\n", read.error().c_str());
      return std::nullopt;
    }
    return std::move(*read);
  }();
  return table ? table->models() : speech_models();
}

}  // namespace tolvey::voice
