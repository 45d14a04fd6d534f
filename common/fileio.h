// Whole-file writes and never-failing reads of the program's own files.
//
// Thread-safety: safe from any thread; concurrent writers of one path each
// leave a whole file (the last rename wins).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tolvey {

// Writes `bytes` to a temporary file in the same folder, flushes it to disk
// and renames it over `path`, so a reader sees the old file or the new one,
// never a part. `temp_name` names the temporary file (in the same folder);
// empty picks "<name>.<pid>.<n>.tmp".
Status write_file_whole(const std::filesystem::path& path, std::string_view bytes,
                        std::string_view temp_name = {});

// The file's bytes, or nothing when it is missing or unreadable.
std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace tolvey
