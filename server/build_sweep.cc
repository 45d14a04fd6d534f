#include "server/build_sweep.h"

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
