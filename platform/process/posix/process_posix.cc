// POSIX backend of platform/process/process.h: posix_spawn with file actions
// (three pipes, every other descriptor closed, own process group, working
// folder) and waitid(WNOWAIT) so that blocking waiters never reap behind the
// back of the lock that guards kill().
#include "platform/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

extern char** environ;

namespace tolvey::platform {

namespace {

std::string errno_text(int err) { return strerror(err); }

Error errno_error(int err) { return fail(errno_text(err)); }

void close_fd(NativeHandle& h) {
  if (h != kNoHandle) {
    ::close(static_cast<int>(h));
    h = kNoHandle;
  }
}

ExitStatus from_wait_status(int st) {
  if (WIFSIGNALED(st)) return {ExitStatus::Kind::kSignal, WTERMSIG(st)};
  return {ExitStatus::Kind::kCode, WEXITSTATUS(st)};
}

ExitStatus from_siginfo(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return {ExitStatus::Kind::kCode, info.si_status};
  return {ExitStatus::Kind::kSignal, info.si_status};
}

}  // namespace

// ---- pipes

PipeReader& PipeReader::operator=(PipeReader&& o) noexcept {
  if (this != &o) {
    close();
    h_ = o.release();
  }
  return *this;
}

void PipeReader::close() { close_fd(h_); }

Result<std::size_t> PipeReader::read(char* buf, std::size_t n) {
  if (h_ == kNoHandle) return fail("The pipe is closed.");
  for (;;) {
    ssize_t r = ::read(static_cast<int>(h_), buf, n);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno != EINTR) return errno_error(errno);
  }
}

Result<std::size_t> PipeReader::read(char* buf, std::size_t n, Process& writer) {
  if (h_ == kNoHandle) return fail("The pipe is closed.");
  const int fd = static_cast<int>(h_);
  const int ended = static_cast<int>(writer.end_handle());
  // What the writer wrote before it ended is in the pipe already.
  auto rest = [&]() -> Result<std::size_t> {
    pollfd last{fd, POLLIN, 0};
    if (::poll(&last, 1, 0) > 0) return read(buf, n);
    return std::size_t{0};
  };
  for (;;) {
    if (ended < 0) {
      auto st = writer.try_wait();
      if (!st.ok() || st->has_value()) return rest();
    }
    pollfd p[2] = {{fd, POLLIN, 0}, {ended, POLLIN, 0}};
    // Without an end handle, look at the writer once a second.
    const int r = ::poll(p, ended >= 0 ? 2 : 1, ended >= 0 ? -1 : 1000);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno_error(errno);
    }
    if (p[0].revents != 0) return read(buf, n);
    if (ended >= 0 && p[1].revents != 0) return rest();
  }
}

PipeWriter& PipeWriter::operator=(PipeWriter&& o) noexcept {
  if (this != &o) {
    close();
    h_ = o.release();
  }
  return *this;
}

void PipeWriter::close() { close_fd(h_); }

Status PipeWriter::write_all(std::string_view bytes, std::chrono::milliseconds limit) {
  if (h_ == kNoHandle) return fail("The pipe is closed.");
  const int fd = static_cast<int>(h_);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!bytes.empty()) {
    ssize_t r = ::write(fd, bytes.data(), bytes.size());
    if (r > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(r));
      continue;
    }
    if (r == 0) return fail("The pipe took no bytes.");
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno_error(errno);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail(kWriteTimedOut);
    pollfd p{fd, POLLOUT, 0};
    int pr = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
    if (pr < 0 && errno != EINTR) return errno_error(errno);
  }
  return {};
}

// ---- exit status

std::string ExitStatus::text() const {
  if (kind == Kind::kSignal) {
    const char* abbrev = sigabbrev_np(static_cast<int>(value));
    std::string out = "signal: " + std::to_string(value);
    if (abbrev) out += std::string(" (SIG") + abbrev + ")";
    return out;
  }
  auto code = static_cast<std::uint32_t>(value);
  if (code & 0x80000000u) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", code);
    return std::string("exit code: ") + hex;
  }
  return "exit code: " + std::to_string(code);
}

// ---- environment

Environment Environment::current() {
  Environment env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    env.vars_.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return env;
}

std::optional<std::string> Environment::get(const std::string& name) const {
  auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> Environment::entries() const {
  std::vector<std::string> out;
  out.reserve(vars_.size());
  for (const auto& [k, v] : vars_) out.push_back(k + "=" + v);
  return out;
}

// ---- process

bool Process::reap_locked(bool block) {
  if (status_) return true;
  int st = 0;
  for (;;) {
    pid_t r = ::waitpid(static_cast<pid_t>(pid_), &st, block ? 0 : WNOHANG);
    if (r == static_cast<pid_t>(pid_)) {
      status_ = from_wait_status(st);
      return true;
    }
    if (r == 0) return false;
    if (errno == EINTR) continue;
    reap_error_ = errno_text(errno);
    return false;
  }
}

Process::~Process() {
  if (end_handle_ != kNoHandle) ::close(static_cast<int>(end_handle_));
}

NativeHandle Process::end_handle() {
  std::lock_guard lock(mu_);
  // Opened only while the child is not reaped, so the pid is still ours.
  if (!end_handle_tried_ && !status_) {
    end_handle_tried_ = true;
    const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid_), 0);
    if (fd >= 0) end_handle_ = static_cast<NativeHandle>(fd);  // close-on-exec by itself
  }
  return end_handle_;
}

Result<ExitStatus> Process::wait() {
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (status_) return *status_;
    }
    // Wait for the end without reaping, so the pid stays ours (a zombie)
    // until the lock below is held.
    siginfo_t info{};
    int r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    int err = errno;
    std::lock_guard lock(mu_);
    if (status_) return *status_;
    if (r < 0) {
      if (err == EINTR) continue;
      return errno_error(err);
    }
    reap_error_.clear();
    if (reap_locked(false)) return *status_;
    if (!reap_error_.empty()) return fail(reap_error_);
    // waitid saw the end but waitpid did not yet: take what waitid said.
    status_ = from_siginfo(info);
    return *status_;
  }
}

Result<std::optional<ExitStatus>> Process::try_wait() {
  std::lock_guard lock(mu_);
  reap_error_.clear();
  if (reap_locked(false)) return std::optional<ExitStatus>(*status_);
  if (!reap_error_.empty()) return fail(reap_error_);
  return std::optional<ExitStatus>();
}

Status Process::kill() {
  std::lock_guard lock(mu_);
  if (status_) return {};
  // The child leads its own group: the group id is its pid.
  if (::kill(-static_cast<pid_t>(pid_), SIGKILL) == 0) return {};
  if (::kill(static_cast<pid_t>(pid_), SIGKILL) == 0) return {};
  return errno_error(errno);
}

// ---- spawning

void ignore_broken_pipe_signal() {
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);
}

Result<Child> spawn_process(const SpawnSpec& spec) {
  static const bool sigpipe_ignored = (ignore_broken_pipe_signal(), true);
  (void)sigpipe_ignored;

  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {in, out, err})
      for (int i = 0; i < 2; ++i)
        if (p[i] >= 0) ::close(p[i]), p[i] = -1;
  };
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
      ::pipe2(err, O_CLOEXEC) != 0) {
    int e = errno;
    close_all();
    return errno_error(e);
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  // Descriptors that some library opened without close-on-exec stay ours.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  std::string folder = spec.working_folder.string();
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&fa, folder.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  // The ignored SIGPIPE (and any other ignored signal) would pass through exec.
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);

  std::string program = spec.program.string();
  std::vector<std::string> arg_store;
  arg_store.push_back(program);
  arg_store.insert(arg_store.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (auto& a : arg_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store = spec.env.entries();
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int r = posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]), in[0] = -1;
  ::close(out[1]), out[1] = -1;
  ::close(err[1]), err[1] = -1;
  if (r != 0) {
    close_all();
    return errno_error(r);
  }
  // Writes to the child are bounded in time (PipeWriter::write_all).
  ::fcntl(in[1], F_SETFL, ::fcntl(in[1], F_GETFL) | O_NONBLOCK);

  Child child;
  child.process = std::make_shared<Process>(pid);
  child.input = PipeWriter(in[1]);
  child.output = PipeReader(out[0]);
  child.error = PipeReader(err[0]);
  return child;
}

// ---- files of this program

Result<std::filesystem::path> current_program_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message());
  return p;
}

std::optional<std::filesystem::path> user_profile_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir)
    return std::filesystem::path(found->pw_dir);
  return std::nullopt;
}

void set_current_thread_name(std::string_view name) {
  std::string cut(name.substr(0, 15));
  pthread_setname_np(pthread_self(), cut.c_str());
}

bool program_file_busy(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0) {
    ::close(fd);
    return false;
  }
  // Linux refuses with ETXTBSY while a process executes the file.
  return errno != ENOENT;
}

bool process_running(std::int64_t pid) {
  // 0 and negative ids name process groups, not a process.
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace tolvey::platform
