// A sound server that takes connections and never says a word: a Unix
// socket that only listens, for PULSE_SERVER=unix:PATH.
//
// Thread-safety: one thread.
#pragma once

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace cardwick::testing {

class SilentSocket {
 public:
  SilentSocket() {
    char tmpl[] = "/tmp/cardwick-silent-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    path_ = dir_ + "/native";
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    // The kernel completes connections into the backlog; nobody reads them.
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd_, 64) != 0) {
      path_.clear();
    }
  }
  ~SilentSocket() {
    if (fd_ >= 0) close(fd_);
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  SilentSocket(const SilentSocket&) = delete;
  SilentSocket& operator=(const SilentSocket&) = delete;

  bool ok() const { return !path_.empty(); }
  // The PulseAudio server address of the socket.
  std::string address() const { return "unix:" + path_; }

 private:
  int fd_ = -1;
  std::string dir_, path_;
};

}  // namespace cardwick::testing
