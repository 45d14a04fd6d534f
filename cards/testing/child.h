// A real child process on pipes, for end-to-end tests of the program.
//
// Thread-safety: one thread per Child, except that reading stdout and
// writing stdin may happen on two threads.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cardwick::testing {

class Child {
 public:
  enum class Stdin { pipe, empty };
  // Starts `argv` (argv[0] is the program's path) with piped stdout and
  // stderr, and stdin piped or at its end already.
  static std::unique_ptr<Child> spawn(const std::vector<std::string>& argv,
                                      Stdin in = Stdin::pipe);
  ~Child();  // kills the child when it still runs
  pid_t pid() const { return pid_; }

  bool write(std::string_view bytes);
  void close_stdin();
  // Waits until the child has read everything written to its stdin so far.
  bool wait_input_taken(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  void close_stdout();
  // One line of stdout without its line end; nothing at its end or timeout.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Every remaining line of stdout until it ends.
  std::vector<std::string> read_lines_to_end(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::string read_stderr_to_end();
  // The exit status, 128 + signal for a signal, nothing on timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string out_buf_;
  bool out_eof_ = false;
  std::optional<int> status_;
};

// The path of the program under test.
std::string cardwick_path();

// What a running process has cost so far: all its threads together, or
// only those named `thread`.
struct ProcessCost {
  std::chrono::milliseconds cpu{0};  // user and system time
  long switches = 0;                 // context switches, voluntary or not
};
ProcessCost process_cost(pid_t pid, std::string_view thread = {});

}  // namespace cardwick::testing
