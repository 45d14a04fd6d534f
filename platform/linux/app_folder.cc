#include "platform/app_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tolvey::platform {

namespace fs = std::filesystem;

namespace {

std::string prefix_new(const fs::path& folder) { return "." + folder.filename().string() + ".new-"; }
std::string prefix_old(const fs::path& folder) { return "." + folder.filename().string() + ".old-"; }

}  // namespace

Result<fs::path> app_folder_of(const fs::path& program) {
  const fs::path folder = program.parent_path();
  std::error_code ec;
  if (folder.empty() || !fs::is_regular_file(folder / kAppFolderMarker, ec))
    return fail("This copy of Tolvey was not installed from a Tolvey package, so it cannot replace itself.");
  return folder;
}

Status check_replaceable(const fs::path& folder) {
  if (access(folder.parent_path().c_str(), W_OK) != 0 || access(folder.c_str(), W_OK) != 0)
    return fail("Tolvey cannot update itself: its folder " + folder.string() +
                " is not writable for you. Install the new version the way this one was installed.");
  return {};
}

Result<fs::path> make_folder_beside(const fs::path& folder) {
  if (Status s = check_replaceable(folder); !s.ok()) return std::move(s).take_error();
  const fs::path parent = folder.parent_path();
  std::string templ = (parent / (prefix_new(folder) + "XXXXXX")).string();
  if (!mkdtemp(templ.data()))
    return fail("Tolvey cannot update itself: no new folder could be made beside " + folder.string() + " (" +
                std::strerror(errno) + ").");
  return fs::path(templ);
}

Result<fs::path> swap_folders(const fs::path& folder, const fs::path& fresh) {
  // The two change places in one step, so there is never a moment without a
  // program at `folder`; the old copy then carries a name of its own.
  if (renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) != 0)
    return fail("The new version could not be put in place (" + std::string(std::strerror(errno)) + ").");
  std::string templ = (folder.parent_path() / (prefix_old(folder) + "XXXXXX")).string();
  const int fd = mkstemp(templ.data());
  if (fd >= 0) {
    close(fd);
    unlink(templ.c_str());
    if (rename(fresh.c_str(), templ.c_str()) == 0) return fs::path(templ);
  }
  return fresh;  // still aside, under the name the new copy had
}

void remove_old_copies(const fs::path& folder) {
  std::error_code ec;
  const std::string a = prefix_new(folder), b = prefix_old(folder);
  for (const auto& entry : fs::directory_iterator(folder.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(a) || name.starts_with(b)) fs::remove_all(entry.path(), ec);
  }
}

}  // namespace tolvey::platform
