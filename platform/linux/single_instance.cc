#include "platform/linux/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace tolvey::platform::linux {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kMagic = "TLV1";
constexpr std::size_t kMaxMessage = 1 << 20;
constexpr std::uint32_t kMaxArgs = 4096;
constexpr char kAck = 'k';

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

bool get_u32(std::string_view& in, std::uint32_t& v) {
  if (in.size() < 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(in[i])) << (8 * i);
  in.remove_prefix(4);
  return true;
}

bool get_text(std::string_view& in, std::string& text) {
  std::uint32_t n;
  if (!get_u32(in, n) || in.size() < n) return false;
  text.assign(in.substr(0, n));
  in.remove_prefix(n);
  return true;
}

// The folder must be ours and closed to others: it holds the socket that
// hands command lines to the running copy.
Status private_dir(const fs::path& dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("The folder for the single-instance guard could not be made.");
  struct stat st{};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
      (st.st_mode & 077) != 0)
    return fail("The folder for the single-instance guard is not private.");
  return {};
}

bool socket_address(const fs::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  if (p.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return true;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the peer stops sending, at most kMaxMessage bytes, giving up
// when nothing arrives for `quiet`.
std::optional<std::string> read_all(int fd, milliseconds quiet) {
  std::string data;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(quiet.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return data;
    data.append(buf, static_cast<std::size_t>(n));
    if (data.size() > kMaxMessage) return std::nullopt;
  }
}

// Hands `me` to the copy that listens on `socket`; true once it said so.
bool hand_over(const fs::path& socket_path, const std::string& message) {
  sockaddr_un addr;
  if (!socket_address(socket_path, addr)) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            write_all(fd, message) && shutdown(fd, SHUT_WR) == 0;
  if (ok) {
    auto answer = read_all(fd, milliseconds(5000));
    ok = answer && *answer == std::string(1, kAck);
  }
  close(fd);
  return ok;
}

}  // namespace

std::string encode_launch(const SecondLaunch& launch) {
  std::string out(kMagic);
  put_u32(out, static_cast<std::uint32_t>(launch.args.size()));
  for (const auto& a : launch.args) {
    put_u32(out, static_cast<std::uint32_t>(a.size()));
    out += a;
  }
  put_u32(out, static_cast<std::uint32_t>(launch.cwd.size()));
  out += launch.cwd;
  return out;
}

std::optional<SecondLaunch> decode_launch(std::string_view in) {
  if (in.substr(0, kMagic.size()) != kMagic) return std::nullopt;
  in.remove_prefix(kMagic.size());
  std::uint32_t n;
  if (!get_u32(in, n) || n > kMaxArgs) return std::nullopt;
  SecondLaunch launch;
  launch.args.resize(n);
  for (auto& a : launch.args)
    if (!get_text(in, a)) return std::nullopt;
  if (!get_text(in, launch.cwd) || !in.empty()) return std::nullopt;
  return launch;
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const fs::path& dir,
                                                              const std::string& name,
                                                              const SecondLaunch& me,
                                                              OnLaunch on_launch,
                                                              milliseconds patience) {
  if (Status s = private_dir(dir); !s) return std::move(s).take_error();
  const fs::path lock_path = dir / (name + ".lock");
  const fs::path socket_path = dir / (name + ".sock");
  sockaddr_un addr;
  if (!socket_address(socket_path, addr))
    return fail("The folder for the single-instance guard has too long a path.");

  int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return fail("The single-instance lock could not be opened.");

  const std::string message = encode_launch(me);
  const auto deadline = Clock::now() + patience;
  for (;;) {
    if (flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      // First copy: any socket file left is a dead copy's.
      unlink(socket_path.c_str());
      int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
          listen(fd, 64) != 0) {
        if (fd >= 0) close(fd);
        close(lock_fd);
        return fail("The single-instance socket could not be made.");
      }
      return std::unique_ptr<SingleInstance>(
          new SingleInstance(lock_fd, fd, socket_path, std::move(on_launch)));
    }
    if (hand_over(socket_path, message)) {
      close(lock_fd);
      return std::unique_ptr<SingleInstance>();
    }
    // The holder is starting up or going away: try again shortly.
    if (Clock::now() >= deadline) {
      close(lock_fd);
      return fail("Another copy of the app runs but does not answer.");
    }
    usleep(20'000);
  }
}

SingleInstance::SingleInstance(int lock_fd, int listen_fd, fs::path socket, OnLaunch on_launch)
    : lock_fd_(lock_fd),
      listen_fd_(listen_fd),
      socket_(std::move(socket)),
      on_launch_(std::move(on_launch)) {
  thread_ = std::thread([this] { serve(); });
}

SingleInstance::~SingleInstance() {
  shutdown(listen_fd_, SHUT_RDWR);  // wakes accept()
  if (thread_.joinable()) thread_.join();
  close(listen_fd_);
  unlink(socket_.c_str());
  close(lock_fd_);  // last: a new copy may take over from here
}

void SingleInstance::serve() {
  set_thread_name("tolvey-instance");
  for (;;) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // shut down
    }
    // Only launches of the same user are taken.
    ucred cred{};
    socklen_t len = sizeof cred;
    bool same_user = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
                     cred.uid == getuid();
    std::optional<SecondLaunch> launch;
    if (same_user) {
      if (auto data = read_all(fd, milliseconds(2000))) launch = decode_launch(*data);
    }
    if (launch) write_all(fd, std::string(1, kAck));
    close(fd);
    if (launch && on_launch_) on_launch_(std::move(*launch));
  }
}

}  // namespace tolvey::platform::linux
