// Linux backend of platform/launcher.h: the classic double fork. The middle
// child starts a new session and forks the program, then ends at once, so
// the program is reparented (to init or a subreaper) and we reap only the
// middle child, which never lingers. Between fork and exec only
// async-signal-safe calls are made; everything else is prepared before.
// A close-on-exec pipe carries an errno back when a step fails, and is
// closed by a successful exec.
#include "platform/launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace tolvey::platform {

namespace {

void report_and_exit(int fd, int err, int code) {
  // Best effort: when the write fails the parent sees a plain success.
  ssize_t ignored = ::write(fd, &err, sizeof err);
  (void)ignored;
  _exit(code);
}

[[noreturn]] void run_program(const char* program, char* const* argv, const char* folder,
                              int report) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Signals we ignore (SIGPIPE) would stay ignored across exec.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);

  if (*folder && ::chdir(folder) != 0) report_and_exit(report, errno, 127);

  // Keep only the report pipe (as descriptor 3, still close-on-exec) and
  // three fresh streams on /dev/null: nothing else of ours goes along.
  if (report != 3) {
    int moved = ::fcntl(report, F_DUPFD_CLOEXEC, 3);
    if (moved < 0) _exit(127);
    if (moved != 3 && ::dup3(moved, 3, O_CLOEXEC) < 0) _exit(127);
    report = 3;
  }
  ::close_range(4, ~0U, 0);
  ::close(0);
  ::close(1);
  ::close(2);
  int null_fd = ::open("/dev/null", O_RDWR | O_NOCTTY);  // the lowest free: 0
  if (null_fd != 0) report_and_exit(report, null_fd < 0 ? errno : EBADF, 127);
  if (::dup2(0, 1) < 0 || ::dup2(0, 2) < 0) report_and_exit(report, errno, 127);

  ::execve(program, argv, environ);
  report_and_exit(report, errno, 127);
  _exit(127);
}

class SystemLauncher final : public Launcher {
 public:
  Status launch(const LaunchSpec& spec) override {
    std::filesystem::path program = spec.program;
    if (program.native().find('/') == std::string::npos) {
      auto found = find_program(program.native());
      if (!found) return fail(strerror(ENOENT));
      program = *found;
    }
    std::vector<std::string> arg_store;
    arg_store.push_back(spec.program.native());
    arg_store.insert(arg_store.end(), spec.args.begin(), spec.args.end());
    std::vector<char*> argv;
    for (auto& a : arg_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string folder = spec.working_folder.native();

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return fail(strerror(errno));
    pid_t middle = ::fork();
    if (middle < 0) {
      int e = errno;
      ::close(report[0]);
      ::close(report[1]);
      return fail(strerror(e));
    }
    if (middle == 0) {
      ::close(report[0]);
      ::setsid();
      pid_t pid = ::fork();
      if (pid < 0) report_and_exit(report[1], errno, 1);
      if (pid > 0) _exit(0);
      run_program(program.c_str(), argv.data(), folder.c_str(), report[1]);
    }
    ::close(report[1]);

    int err = 0;
    std::size_t got = 0;
    while (got < sizeof err) {
      ssize_t r = ::read(report[0], reinterpret_cast<char*>(&err) + got, sizeof err - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    ::close(report[0]);
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (got == sizeof err && err != 0) return fail(strerror(err));
    return {};
  }
};

bool executable_file(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

std::unique_ptr<Launcher> make_system_launcher() { return std::make_unique<SystemLauncher>(); }

std::optional<std::filesystem::path> find_program(std::string_view name,
                                                  std::string_view search_path) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path p(name);
    if (executable_file(p)) return p;
    return std::nullopt;
  }
  while (true) {
    auto colon = search_path.find(':');
    std::string_view dir = search_path.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      if (executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    search_path.remove_prefix(colon + 1);
  }
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  return find_program(name, path ? path : "");
}

}  // namespace tolvey::platform
