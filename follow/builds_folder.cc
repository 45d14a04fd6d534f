#include "follow/builds_folder.h"

#include "common/fileio.h"
#include "common/json.h"
#include "common/system.h"
#include "common/utf8.h"

namespace tolvey {

namespace fs = std::filesystem;

std::optional<HelperJson> read_helper_json(const fs::path& folder) {
  auto text = read_file(folder / "helper.json");
  if (!text) return std::nullopt;
  Json v = Json::parse(*text, nullptr, false);
  if (!v.is_object()) return std::nullopt;
  auto build = v.find("build");
  if (build == v.end() || !build->is_string()) return std::nullopt;
  HelperJson out{build->get<std::string>(), {}};
  if (auto system = v.find("system"); system != v.end() && system->is_string())
    out.system = system->get<std::string>();
  return out;
}

bool is_whole(const fs::path& folder) {
  auto text = read_file(folder / ".whole");
  return text && is_valid_utf8(*text) && text->starts_with("server ");
}

std::optional<HelperBuild> read_helper_json_cb(const fs::path& folder) {
  auto info = read_helper_json(folder);
  if (!info || info->system != kSystemName) return std::nullopt;
  return HelperBuild{folder, info->build};
}

std::vector<HelperBuild> list_builds(const fs::path& home) {
  std::vector<HelperBuild> out;
  std::error_code ec;
  fs::directory_iterator it(builds_folder(home), ec), end;
  if (ec) return out;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    std::string name = path.filename().string();
    if (!is_valid_utf8(name) || name.size() < 7 || !name.starts_with("server-")) continue;
    if (!is_whole(path)) continue;
    if (auto b = read_helper_json_cb(path)) out.push_back(std::move(*b));
  }
  return out;
}

}  // namespace tolvey
