// The builds folder "bin" in the helper's home folder: one folder a build,
// each complete one marked by its file ".whole". Its path (builds_folder) is
// in server/helper_home.h, where the keeper's build sweep finds it too.
//
// Thread-safety: pure functions over the file system; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "server/helper_home.h"

namespace tolvey {

struct HelperBuild {
  std::filesystem::path folder;  // a folder in the builds folder
  std::string build;             // its helper.json "build"
  bool operator==(const HelperBuild&) const = default;
};

// What the app reads of a build's helper.json.
struct HelperJson {
  std::string build;
  std::string system;  // empty when missing or not a text
};

// helper.json of the folder; nothing when it is unreadable, not a JSON object
// or has no text "build".
std::optional<HelperJson> read_helper_json(const std::filesystem::path& folder);

// Whether the folder holds a complete build unpacked from the server.
bool is_whole(const std::filesystem::path& folder);

// The build of one listed folder, when its helper.json is for this system.
std::optional<HelperBuild> read_helper_json_cb(const std::filesystem::path& folder);

// Complete server builds for this system, in the folder's listing order.
std::vector<HelperBuild> list_builds(const std::filesystem::path& home);

}  // namespace tolvey
