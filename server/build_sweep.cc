#include "server/build_sweep.h"

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "platform/process/process.h"
#include "server/helper_home.h"

namespace tolvey {

namespace fs = std::filesystem;

void sweep_builds(const fs::path& bin, const fs::path& keep) {
  std::error_code ec;
  fs::directory_iterator it(bin, ec), end;
  if (ec) return;
  for (; it != end; it.increment(ec)) {
    if (ec) return;
    const fs::path& folder = it->path();
    if (folder == keep) continue;
    if (!fs::is_directory(folder, ec)) continue;
    // A folder being filled is never touched, whatever it holds (its marker
    // is written before it moves into place); one whose process is gone
    // (a quit, crash or kill mid-way) is removed.
    if (auto pid = filler_of(folder.filename().string())) {
      if (!platform::process_running(*pid)) fs::remove_all(folder, ec);
      ec.clear();
      continue;
    }
    (void)fs::status(folder / ".whole", ec);
    if (ec) continue;
    bool busy = false;
    for (const char* name : {kHelperProgramName, kCardProgramName}) {
      fs::path file = folder / name;
      if (fs::exists(fs::symlink_status(file, ec)) && platform::program_file_busy(file)) busy = true;
    }
    if (busy) continue;
    fs::remove_all(folder, ec);
    ec.clear();
  }
}

}  // namespace tolvey
