// Installing a fetched app package on this system: the package (a gzip tar
// of the program's self-contained folder) is unpacked safely into a new
// folder beside the running copy, checked, and swapped in; the old copy stays
// aside until the new program has started and removes it.
//
//   Status s = install_app_package(package, state.app.paths().exe, "0.1.3");
//   if (s.ok()) state.app.restart();  // the same path now starts the new copy
//
// Thread-safety: any thread; one install at a time.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tolvey {

// The program file at the top of the package.
inline constexpr std::string_view kDesktopProgramName = "tolvey_desktop";

// Unpacks a gzip tar into the empty folder `into`: folders and regular files
// only, no absolute names, no "..", no "\", nothing through a link; the
// owner's execute bit kept, no other special bits; at most 4 GiB and 100000
// entries.
[[nodiscard]] Status unpack_app_archive(std::string_view gz_tar, const std::filesystem::path& into);

// Replaces the self-contained folder of `program` with the package's, once
// the package's program has run here with "--version" and named `version`.
[[nodiscard]] Status install_app_package(const std::string& package, const std::filesystem::path& program,
                                         const std::string& version);

// What the new program does once it runs: the copy kept aside goes.
void finish_app_install(const std::filesystem::path& program);

}  // namespace tolvey
