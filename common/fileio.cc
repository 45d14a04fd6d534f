/*
 * Writes files atomically through a temporary sibling that is filled, flushed, closed and renamed
 * over the target, and reads files whole with POSIX calls. Interrupted calls are retried; write
 * errors name the path, and read failures give nothing.
 */
#include "common/fileio.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace tolvey {

namespace {

// write may take only part of the buffer, so each pass drops what was written; EINTR retries.
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Status write_file_whole(const std::filesystem::path& path, std::string_view bytes,
                        std::string_view temp_name) {
  // Shared across threads, the counter together with the process id keeps default temporary names
  // distinct, e.g. a.json.4211.0.tmp then a.json.4211.1.tmp.
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temp = path;
  if (temp_name.empty()) {
    temp += "." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
  } else {
    temp.replace_filename(std::string(temp_name));
  }
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail("Could not write " + path.string() + ": " + std::strerror(errno) + ".");
  Status written = write_all(fd, bytes);
  // Later steps run only after earlier ones succeed, yet close always runs; the first error is
  // kept and the temporary file is unlinked.
  if (written.ok() && ::fsync(fd) != 0) written = fail(std::strerror(errno));
  if (::close(fd) != 0 && written.ok()) written = fail(std::strerror(errno));
  if (written.ok() && ::rename(temp.c_str(), path.c_str()) != 0) written = fail(std::strerror(errno));
  if (!written.ok()) {
    ::unlink(temp.c_str());
    return fail("Could not write " + path.string() + ": " + written.error() + ".");
  }
  return {};
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;  // a folder (EISDIR) or an unreadable file
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace tolvey
