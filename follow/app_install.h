// Installing a fetched app package on this system: the package (a gzip tar
// of the program's self-contained folder) is unpacked safely into a new
// folder beside the running copy, checked, and swapped in; the old copy stays
// aside until the new program has started and removes it.
//
//   if (!replaceable_app_folder(exe).ok()) ...;  // known before any download
//   Status s = install_app_package(package, exe, "0.1.3", [&] { return stop_what_runs(); });
//   if (s.ok()) state.app.restart();  // the same path now starts the new copy
//
// Thread-safety: any thread; one install at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/log_fn.h"
#include "common/result.h"

namespace tolvey {

// The program file at the top of the package.
inline constexpr std::string_view kDesktopProgramName = "tolvey_desktop";

// Unpacks a gzip tar into the empty folder `into`: folders and regular files
// only (by each header's own type flag too: no contiguous files, no unknown
// kinds), no absolute names, no "..", no "\", nothing through a link; the
// owner's execute bit kept, no other special bits; at most 4 GiB and 100000
// entries.
[[nodiscard]] Status unpack_app_archive(std::string_view gz_tar, const std::filesystem::path& into);

// The folder of `program` when this copy can replace itself: it carries the
// marker and the user may write it and the folder it lies in; else why not.
[[nodiscard]] Result<std::filesystem::path> replaceable_app_folder(const std::filesystem::path& program);

// Replaces the self-contained folder of `program` with the package's. The new
// copy is made whole beside it first, and its program must run here with
// "--version" and name `version`; only then is `before_swap` asked (its
// error leaves everything as it was) and do the two change places. The new
// folder takes the mode and group of the one it replaces; when the group
// cannot be given, only the owner may write it. `log` hears which.
[[nodiscard]] Status install_app_package(const std::string& package, const std::filesystem::path& program,
                                         const std::string& version,
                                         const std::function<Status()>& before_swap = {},
                                         const LogFn& log = {});

// What the new program does once it runs: the copy kept aside goes.
void finish_app_install(const std::filesystem::path& program);

}  // namespace tolvey
