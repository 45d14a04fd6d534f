#include "platform/safe_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace tolvey::platform {
namespace {

Error errno_error(int error) { return fail(std::generic_category().message(error)); }

bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Owns a descriptor for the length of a walk.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Opens (making when missing) the folder `name` under `dir`; a link or a
// file of that name fails (ELOOP / ENOTDIR).
int open_subdir(int dir, const std::string& name, unsigned mode) {
  if (::mkdirat(dir, name.c_str(), (mode & 0777) | 0700) != 0 && errno != EEXIST) return -1;
  return ::openat(dir, name.c_str(), kDirFlags);
}

// Walks to the folder holding the last of `parts`, making folders on the way.
Result<int> walk_parents(int root, const std::vector<std::string>& parts) {
  for (const auto& p : parts)
    if (!plain_name(p)) return fail("not a plain name: " + p);
  int dir = ::fcntl(root, F_DUPFD_CLOEXEC, 0);
  if (dir < 0) return errno_error(errno);
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    int next = open_subdir(dir, parts[i], 0755);
    int error = errno;
    ::close(dir);
    if (next < 0) return errno_error(error);
    dir = next;
  }
  return dir;
}

}  // namespace

SafeFile::~SafeFile() {
  if (fd_ >= 0) ::close(fd_);
}
SafeFile::SafeFile(SafeFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

Status SafeFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_error(errno);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

Status SafeFile::finish(std::uint64_t size, std::optional<std::time_t> mtime) {
  Status result;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    result = errno_error(errno);
  } else if (static_cast<std::uint64_t>(st.st_size) != size &&
             ::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    result = errno_error(errno);
  } else if (mtime) {
    timespec times[2] = {{0, UTIME_OMIT}, {*mtime, 0}};
    if (::futimens(fd_, times) != 0) result = errno_error(errno);
  }
  if (::close(fd_) != 0 && result.ok()) result = errno_error(errno);
  fd_ = -1;
  return result;
}

Result<SafeTree> SafeTree::open(const std::filesystem::path& root) {
  int fd = ::open(root.c_str(), kDirFlags);
  if (fd < 0) return errno_error(errno);
  return SafeTree(fd);
}

SafeTree::~SafeTree() {
  if (fd_ >= 0) ::close(fd_);
}
SafeTree::SafeTree(SafeTree&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

Status SafeTree::make_dir(const std::vector<std::string>& parts, unsigned mode) {
  if (parts.empty()) return {};
  auto parent = walk_parents(fd_, parts);
  if (!parent) return std::move(parent).take_error();
  Fd dir(*parent);
  int made = open_subdir(dir.fd, parts.back(), mode);
  if (made < 0) return errno_error(errno);
  ::close(made);
  return {};
}

Result<SafeFile> SafeTree::create_file(const std::vector<std::string>& parts, unsigned mode) {
  if (parts.empty()) return fail("no name");
  auto parent = walk_parents(fd_, parts);
  if (!parent) return std::move(parent).take_error();
  Fd dir(*parent);
  const char* name = parts.back().c_str();
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  const mode_t perm = (mode & 0777) | 0600;
  int fd = ::openat(dir.fd, name, flags, perm);
  if (fd < 0 && errno == EEXIST) {
    // A later entry of the same name replaces an earlier file, never a link
    // or a folder.
    struct stat st {};
    if (::fstatat(dir.fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        ::unlinkat(dir.fd, name, 0) == 0)
      fd = ::openat(dir.fd, name, flags, perm);
    else
      errno = EEXIST;
  }
  if (fd < 0) return errno_error(errno);
  return SafeFile(fd);
}

}  // namespace tolvey::platform
