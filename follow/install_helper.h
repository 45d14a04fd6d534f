// The built-in helper copied into the builds folder, so the keeper never runs
// the files inside the app itself.
//
// Thread-safety: runs on the keeper thread only (through the launch plan);
// the process id in the temporary name keeps two apps sharing one home apart.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"
#include "server/helper_home.h"

namespace tolvey {

// The app's version, then "-" and the built-in build's commit when it has one.
std::string build_folder_name(const BuiltinHelper& builtin);

// Copies the folder `from` into `to` (made with its parents), recursively.
Status copy_dir(const std::filesystem::path& from, const std::filesystem::path& to);

// The folder of the complete built-in copy, copied there first when the copy
// is missing or its marker differs; fails with
// "could not copy the helper into {folder}: {error}".
Result<std::filesystem::path> install_helper(const std::filesystem::path& home,
                                             const BuiltinHelper& builtin);

}  // namespace tolvey
