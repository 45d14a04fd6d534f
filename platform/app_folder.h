// The self-contained folder the desktop program is shipped in, and replacing
// it with a newer copy: the new copy is made beside it, the two change places
// in one step, and the old one is kept aside until the new one has started.
//
//   auto folder = app_folder_of(exe);          // only a folder marked as ours
//   auto fresh = make_folder_beside(*folder);  // fails when it is not writable
//   ... fill *fresh ...
//   auto kept = swap_folders(*folder, *fresh); // *folder now holds the new copy
//   // the new program, once started: remove_old_copies(folder)
//
// Thread-safety: any thread; two swaps of one folder must not overlap.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace tolvey::platform {

// The file that marks a folder as a shipped copy of the program.
inline constexpr std::string_view kAppFolderMarker = "tolvey-app-folder.json";

// The folder holding `program`, when it carries the marker.
[[nodiscard]] Result<std::filesystem::path> app_folder_of(const std::filesystem::path& program);

// Whether the user may replace `folder`: write to it and to the folder it
// lies in. Fails with a sentence for the person.
[[nodiscard]] Status check_replaceable(const std::filesystem::path& folder);

// A new, empty folder beside `folder` (same file system), private to its
// owner. Fails with a sentence for the person when the place is not writable.
[[nodiscard]] Result<std::filesystem::path> make_folder_beside(const std::filesystem::path& folder);

// `fresh` takes the place of `folder` in one step; the old copy moves aside
// and its new path is returned. On failure both stay as they were.
[[nodiscard]] Result<std::filesystem::path> swap_folders(const std::filesystem::path& folder,
                                                         const std::filesystem::path& fresh);

// Removes the copies kept aside by earlier swaps and half-made new ones.
void remove_old_copies(const std::filesystem::path& folder);

}  // namespace tolvey::platform
