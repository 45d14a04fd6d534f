// The helper's home folder and the helper program that ships inside the app.
//
// Thread-safety: pure functions over the file system; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"

namespace tolvey {

// File names of the helper and card programs in a build folder.
#ifdef _WIN32
inline constexpr const char* kHelperProgramName = "tolvey.exe";
inline constexpr const char* kCardProgramName = "cardwick.exe";
#else
inline constexpr const char* kHelperProgramName = "tolvey";
inline constexpr const char* kCardProgramName = "cardwick";
#endif

// The helper built into the app. Owned by the keeper once it is made.
struct BuiltinHelper {
  std::filesystem::path program;       // the helper program beside the app's program
  std::filesystem::path info_folder;   // holds the built-in helper.json; need not exist
  std::string version;                 // the app's version
  std::string label;                   // the app's build label
  std::optional<std::filesystem::path> card_program;  // the card program, when present
  std::optional<std::string> build;    // helper.json "build", when readable
};

// The builds folder in the helper's home: one folder a build.
std::filesystem::path builds_folder(const std::filesystem::path& home);

// A folder this process fills in the builds folder (an unpack, a copy of the
// built-in helper, an old build stepping aside): "." + name + "." + this
// process's id. The build sweep leaves such a folder while its process runs
// and removes it once it does not, whatever it holds.
std::string filling_folder_name(const std::string& name);
// The process filling a folder of that name; nothing for any other name.
std::optional<std::int64_t> filler_of(const std::string& folder_name);

// TOLVEY_HOME, else ~/.tolvey; fails with "No home folder for ~/.tolvey.".
Result<std::filesystem::path> helper_home_dir();
// The same from given inputs: the variable's value (nullopt when unset or not
// text) and the user's profile folder.
Result<std::filesystem::path> helper_home_dir_from(
    const std::optional<std::string>& tolvey_home,
    const std::optional<std::filesystem::path>& profile);

// The path made absolute and final as far as it exists, the missing tail
// appended; the path unchanged when nothing of it exists.
std::filesystem::path canonicalize_missing_ok(const std::filesystem::path& path);

// Finds the helper program beside `own_program` (the running app's program
// file). `app_label` is the app's build label (made by the shell's stamp).
Result<BuiltinHelper> find_helper_program(
    const std::optional<std::filesystem::path>& resource_folder,
    const std::string& app_version, const std::string& app_label,
    const Result<std::filesystem::path>& own_program);

}  // namespace tolvey
