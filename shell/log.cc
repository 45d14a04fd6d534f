#include "shell/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <system_error>

#include "common/utf8.h"

namespace tolvey {

std::string utc_stamp(std::uint64_t seconds) {
  const std::uint64_t days = seconds / 86400, secs = seconds % 86400;
  // Civil date of a day count (Howard Hinnant's days_from_civil, inverted).
  const std::uint64_t z = days + 719468;
  const std::uint64_t era = z / 146097;
  const std::uint64_t doe = z - era * 146097;
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const std::uint64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04llu-%02u-%02uT%02u:%02u:%02uZ", static_cast<unsigned long long>(year), month,
                day, static_cast<unsigned>(secs / 3600), static_cast<unsigned>(secs % 3600 / 60),
                static_cast<unsigned>(secs % 60));
  return buf;
}

std::uint64_t unix_seconds(WallTime t) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

void log_line(const std::filesystem::path& log_path, std::string_view text) {
  log_line(log_path, text, real_clock());
}

void log_line(const std::filesystem::path& log_path, std::string_view text, const Clock& clock) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (log_path.has_parent_path()) fs::create_directories(log_path.parent_path(), ec);

  std::string line = utc_stamp(unix_seconds(clock.wall()));
  line += ' ';
  // Texts carry words from outside (a helper, a page, a server, file names):
  // escaped here, once for every caller, none can start a line of its own.
  line += escape_controls(text);
  line += '\n';

  // One lock for the size check, the move aside and the append, so that two
  // threads finding the file full cannot move a fresh file over the old one.
  static std::mutex mu;
  std::lock_guard lock(mu);
  const std::uintmax_t size = fs::file_size(log_path, ec);
  if (!ec && size > kLogLimit) {
    fs::path old = log_path;
    old.replace_extension("log.1");
    fs::rename(log_path, old, ec);
  }
  const int fd = ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // One write per line, so lines of other processes appending too never mix.
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

}  // namespace tolvey
