#include "cards/testing/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace cardwick::testing {

std::string cardwick_path() { return CARDWICK_PATH; }

namespace {

// User and system time from a /proc stat file of a process or a thread.
std::chrono::milliseconds cpu_time(const std::string& stat_path) {
  std::ifstream stat(stat_path);
  const std::string all((std::istreambuf_iterator<char>(stat)), {});
  const std::size_t name_end = all.rfind(')');
  if (name_end == std::string::npos) return {};
  // The fields after the command name, which may hold spaces: utime and
  // stime are the 14th and 15th of the line.
  std::istringstream fields(all.substr(name_end + 2));
  std::string f;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14 || i == 15) ticks += std::stol(f);
  }
  return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

}  // namespace

ProcessCost process_cost(pid_t pid, std::string_view thread) {
  ProcessCost out;
  const std::string proc = "/proc/" + std::to_string(pid);
  // The process's own figure also holds the threads that have ended.
  if (thread.empty()) out.cpu = cpu_time(proc + "/stat");
  if (DIR* d = opendir((proc + "/task").c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const std::string task = proc + "/task/" + e->d_name;
      if (!thread.empty()) {
        std::ifstream comm(task + "/comm");
        std::string name;
        if (!std::getline(comm, name) || name != thread) continue;
        out.cpu += cpu_time(task + "/stat");
      }
      std::ifstream st(task + "/status");
      std::string line;
      while (std::getline(st, line)) {
        if (line.find("ctxt_switches:") != std::string::npos) {
          out.switches += std::stol(line.substr(line.find(':') + 1));
        }
      }
    }
    closedir(d);
  }
  return out;
}

std::unique_ptr<Child> Child::spawn(const std::vector<std::string>& argv, Stdin in) {
  signal(SIGPIPE, SIG_IGN);
  int in_p[2], out_p[2], err_p[2];
  if (pipe2(in_p, O_CLOEXEC) || pipe2(out_p, O_CLOEXEC) || pipe2(err_p, O_CLOEXEC)) return nullptr;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (in == Stdin::pipe) {
    posix_spawn_file_actions_adddup2(&fa, in_p[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&fa, out_p[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err_p[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto child = std::unique_ptr<Child>(new Child);
  const int rc = posix_spawn(&child->pid_, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(in_p[0]);
  close(out_p[1]);
  close(err_p[1]);
  child->in_ = in_p[1];
  child->out_ = out_p[0];
  child->err_ = err_p[0];
  if (in != Stdin::pipe) child->close_stdin();
  if (rc != 0) return nullptr;
  return child;
}

Child::~Child() {
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_, err_})
    if (fd >= 0) close(fd);
}

bool Child::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(in_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void Child::close_stdin() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

bool Child::wait_input_taken(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int unread = 0;
    if (ioctl(in_, FIONREAD, &unread) != 0) return false;
    if (unread == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void Child::close_stdout() {
  if (out_ >= 0) close(out_);
  out_ = -1;
}

std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const std::size_t nl = out_buf_.find('\n');
    if (nl != std::string::npos) {
      std::string line = out_buf_.substr(0, nl);
      out_buf_.erase(0, nl + 1);
      return line;
    }
    if (out_eof_ || out_ < 0) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[65536];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) out_eof_ = true;
    else out_buf_.append(buf, static_cast<std::size_t>(n));
  }
}

std::vector<std::string> Child::read_lines_to_end(std::chrono::milliseconds timeout) {
  std::vector<std::string> lines;
  while (auto line = read_line(timeout)) lines.push_back(*line);
  return lines;
}

std::string Child::read_stderr_to_end() {
  std::string all;
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(err_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    all.append(buf, static_cast<std::size_t>(n));
  }
  return all;
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int st = 0;
    const pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace cardwick::testing
