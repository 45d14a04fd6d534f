// Removing helper builds that nothing uses any more, before a helper start.
//
// Thread-safety: runs on the keeper thread; touches only the file system.
#pragma once

#include <filesystem>

namespace tolvey {

// Removes every complete build folder in `bin` except `keep` and those whose
// helper or card program a running program executes. Unfinished folders
// (no ".whole") stay. A temporary folder (filling_folder_name in
// helper_home.h) stays while its process runs, marker or not, and goes once
// it does not. Errors leave what they could not remove.
void sweep_builds(const std::filesystem::path& bin, const std::filesystem::path& keep);

}  // namespace tolvey
