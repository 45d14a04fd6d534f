#include "follow/app_install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "follow/gzip_tar.h"
#include "platform/app_folder.h"
#include "platform/process/process.h"
#include "platform/safe_tree.h"

namespace tolvey {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxUnpacked = 4ull * 1024 * 1024 * 1024;
constexpr std::size_t kMaxEntries = 100'000;

Error bad_entry(const std::string& name, std::string_view why) {
  return fail("The package holds an entry Tolvey will not unpack: " + name + " (" + std::string(why) + ").");
}

// The name's parts, refused when it could leave the folder.
Result<std::vector<std::string>> parts_of(const std::string& name) {
  if (name.empty() || name.front() == '/') return bad_entry(name, "an absolute name");
  if (name.find('\\') != std::string::npos) return bad_entry(name, "a backslash in the name");
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= name.size()) {
    std::size_t end = name.find('/', at);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(at, end - at);
    if (part == "..") return bad_entry(name, "a step out of the folder");
    if (!part.empty() && part != ".") parts.push_back(part);
    at = end + 1;
  }
  return parts;
}

// The new program must start here and name the version it was fetched as:
// it runs once with "--version" before it takes the running copy's place.
Status check_starts(const fs::path& program, const std::string& version) {
  auto child = platform::spawn_process({program, {"--version"}, program.parent_path(),
                                        platform::Environment::current()});
  auto no_start = [&](const std::string& why) {
    return fail("Tolvey " + version + " does not start on this computer (" + why + ").");
  };
  if (!child.ok()) return no_start(child.error());
  child->input.close();
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread watchdog([&, process = child->process] {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return done; })) (void)process->kill();
  });
  std::string out;
  char buf[256];
  for (;;) {
    auto n = child->output.read(buf, sizeof buf);
    if (!n.ok() || *n == 0 || out.size() > 4096) break;
    out.append(buf, *n);
  }
  auto status = child->process->wait();
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  watchdog.join();
  if (!status.ok()) return no_start(status.error());
  if (!(*status == platform::ExitStatus{})) return no_start(status->text());
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  if (out != version) return no_start("it says it is " + out);
  return {};
}

// The new folder was made private, with this user's group, while it was
// filled. It takes the mode and group of the one it replaces: a copy
// installed for several users stays readable to them, and one shared with a
// group that may write it gives that right to no other group. When the group
// cannot be given (a group this user is not in), nobody but the owner may
// write the new folder.
Status take_mode_and_group(const fs::path& folder, const fs::path& fresh, const LogFn& log) {
  struct stat old {}, now {};
  if (::stat(folder.c_str(), &old) != 0 || ::stat(fresh.c_str(), &now) != 0)
    return fail("The new folder could not be given its mode (" + std::string(std::strerror(errno)) + ").");
  mode_t mode = old.st_mode & 07777;
  if (now.st_gid != old.st_gid) {
    const std::string group = "group " + std::to_string(old.st_gid);
    if (::chown(fresh.c_str(), static_cast<uid_t>(-1), old.st_gid) == 0) {
      if (log) log("update: the new copy's folder takes the " + group + " of the one it replaces");
    } else {
      const std::string why = std::strerror(errno);
      mode &= ~static_cast<mode_t>(S_IWGRP | S_IWOTH);
      if (log)
        log("update: the new copy's folder cannot take the " + group + " of the one it replaces (" + why +
            "), so only its owner may write to it");
    }
  }
  if (::chmod(fresh.c_str(), mode) != 0)
    return fail("The new folder could not be given its mode (" + std::string(std::strerror(errno)) + ").");
  return {};
}

}  // namespace

Status unpack_app_archive(std::string_view gz_tar, const fs::path& into) {
  // The helper archives' reader: exactly one gzip stream around a tar, and
  // each entry judged by its header's own type flag as well.
  auto tar = GzipTar::open({reinterpret_cast<const std::uint8_t*>(gz_tar.data()), gz_tar.size()});
  if (!tar.ok()) return fail("The package does not read: " + tar.error());
  archive* reader = (*tar)->reader();
  // Every file is made through the tree: never through a link, never outside.
  auto tree = platform::SafeTree::open(into);
  if (!tree.ok()) return fail("The new folder could not be opened: " + tree.error());
  std::uint64_t total = 0;
  std::size_t entries = 0;
  for (;;) {
    auto next = (*tar)->next();
    if (!next.ok()) return fail("The package is damaged: " + next.error());
    if (!*next) break;
    if (++entries > kMaxEntries) return fail("The package holds too many entries.");
    archive_entry* entry = (*next)->entry;
    const char* raw = archive_entry_pathname(entry);
    const std::string name = raw ? raw : "";
    auto parts = parts_of(name);
    if (!parts.ok()) return std::move(parts).take_error();
    const GzipTar::Kind kind = (*next)->kind();
    if (kind == GzipTar::Kind::link) return bad_entry(name, "a link");
    if (kind == GzipTar::Kind::folder) {
      if (Status s = tree->make_dir(*parts, 0755); !s.ok()) return bad_entry(name, s.error());
      continue;
    }
    if (kind != GzipTar::Kind::file || parts->empty()) return bad_entry(name, "neither a plain file nor a folder");
    // The owner's execute bit decides; no other bit of the package counts.
    const unsigned mode = (archive_entry_perm(entry) & S_IXUSR) ? 0755 : 0644;
    auto file = tree->create_file(*parts, mode);
    if (!file.ok()) return bad_entry(name, file.error());
    std::uint64_t end = 0;
    for (;;) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      const int d = archive_read_data_block(reader, &block, &size, &offset);
      if (d == ARCHIVE_EOF) break;
      if (d != ARCHIVE_OK || offset < 0) return fail("The package is damaged: " + (*tar)->error());
      const std::uint64_t block_end = static_cast<std::uint64_t>(offset) + size;
      if (block_end > kMaxUnpacked - total) return fail("The package unpacks to more than 4 GiB.");
      const std::span<const std::uint8_t> bytes{static_cast<const std::uint8_t*>(block), size};
      if (Status s = file->write_at(static_cast<std::uint64_t>(offset), bytes); !s.ok())
        return fail("The new folder could not be written: " + s.error());
      end = std::max(end, block_end);
    }
    if (Status s = file->finish(end, std::nullopt); !s.ok())
      return fail("The new folder could not be written: " + s.error());
    total += end;
  }
  if (entries == 0) return fail("The package is empty.");
  return {};
}

Result<fs::path> replaceable_app_folder(const fs::path& program) {
  auto folder = platform::app_folder_of(program);
  if (!folder.ok()) return folder;
  if (Status s = platform::check_replaceable(*folder); !s.ok()) return std::move(s).take_error();
  return folder;
}

Status install_app_package(const std::string& package, const fs::path& program, const std::string& version,
                           const std::function<Status()>& before_swap, const LogFn& log) {
  auto folder = platform::app_folder_of(program);
  if (!folder.ok()) return std::move(folder).take_error();
  auto fresh = platform::make_folder_beside(*folder);
  if (!fresh.ok()) return std::move(fresh).take_error();
  std::error_code ec;
  auto give_up = [&](Error e) -> Status {
    fs::remove_all(*fresh, ec);
    return e;
  };
  if (Status s = unpack_app_archive(package, *fresh); !s.ok()) return give_up(std::move(s).take_error());
  // The new copy must be a whole one: our marker and the program.
  const fs::path next_program = *fresh / kDesktopProgramName;
  if (!fs::is_regular_file(*fresh / platform::kAppFolderMarker, ec) || !fs::is_regular_file(next_program, ec) ||
      access(next_program.c_str(), X_OK) != 0)
    return give_up(fail("The package of Tolvey " + version + " holds no program to start."));
  if (Status s = check_starts(next_program, version); !s.ok()) return give_up(std::move(s).take_error());
  if (Status s = take_mode_and_group(*folder, *fresh, log); !s.ok()) return give_up(std::move(s).take_error());
  if (before_swap) {
    if (Status s = before_swap(); !s.ok()) return give_up(std::move(s).take_error());
  }
  auto kept = platform::swap_folders(*folder, *fresh);
  if (!kept.ok()) return give_up(std::move(kept).take_error());
  return {};
}

void finish_app_install(const fs::path& program) {
  auto folder = platform::app_folder_of(program);
  if (folder.ok()) platform::remove_old_copies(*folder);
}

}  // namespace tolvey
