// Child processes with three pipes, an explicit environment, a working folder
// and a process group of their own.
//
//   Environment env = Environment::current();
//   env.set("NAME", "value");
//   auto child = spawn_process({program, {"run"}, folder, env});
//   if (!child) return child.take_error();
//   child->input.write_all("hello\n", std::chrono::seconds(2));
//
// Every descriptor the program opens for a child is close-on-exec, and the
// child gets only its three standard streams, so no grandchild holds our
// pipes. Exactly one caller reaps a child (whichever of `wait` and `try_wait`
// sees it end first); the others read the recorded status, and `kill` never
// signals a process that was already reaped.
//
// Thread-safety: a Process may be used from any number of threads at once. A
// PipeReader or PipeWriter belongs to one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace tolvey::platform {

// The platform's handle of one pipe end (a file descriptor on POSIX).
using NativeHandle = std::intptr_t;
inline constexpr NativeHandle kNoHandle = -1;

class Process;

// The read end of a child's output or error stream. Closes itself.
class PipeReader {
 public:
  PipeReader() = default;
  explicit PipeReader(NativeHandle h) : h_(h) {}
  PipeReader(PipeReader&& o) noexcept : h_(o.release()) {}
  PipeReader& operator=(PipeReader&& o) noexcept;
  ~PipeReader() { close(); }

  // Up to `n` bytes into `buf`, waiting for at least one; 0 at the end of
  // the stream.
  Result<std::size_t> read(char* buf, std::size_t n);
  // As read, but also 0 once `writer` has ended and nothing more waits in
  // the pipe: a child that the writer left behind holding the pipe does not
  // keep the reader waiting.
  Result<std::size_t> read(char* buf, std::size_t n, Process& writer);
  bool is_open() const { return h_ != kNoHandle; }
  void close();

 private:
  NativeHandle release() { NativeHandle h = h_; h_ = kNoHandle; return h; }
  NativeHandle h_ = kNoHandle;
};

// The write end of a child's input. Closes itself.
class PipeWriter {
 public:
  PipeWriter() = default;
  explicit PipeWriter(NativeHandle h) : h_(h) {}
  PipeWriter(PipeWriter&& o) noexcept : h_(o.release()) {}
  PipeWriter& operator=(PipeWriter&& o) noexcept;
  ~PipeWriter() { close(); }

  // Writes every byte, waiting at most `limit` in all for the reader to take
  // them; a child that stops reading cannot hold the caller longer. On a
  // failure part of the bytes may have been written.
  Status write_all(std::string_view bytes, std::chrono::milliseconds limit);
  bool is_open() const { return h_ != kNoHandle; }
  void close();

 private:
  NativeHandle release() { NativeHandle h = h_; h_ = kNoHandle; return h; }
  NativeHandle h_ = kNoHandle;
};

// How a child ended.
struct ExitStatus {
  enum class Kind { kCode, kSignal };
  Kind kind = Kind::kCode;
  std::int64_t value = 0;  // the exit code, or the signal's number

  // "exit code: 3" (a code with its top bit set in hexadecimal, "0x..."),
  // or "signal: 9 (SIGKILL)".
  std::string text() const;
  bool operator==(const ExitStatus&) const = default;
};

// A whole environment, built explicitly for a child.
class Environment {
 public:
  // This process's own environment.
  static Environment current();

  void set(const std::string& name, const std::string& value) { vars_[name] = value; }
  void remove(const std::string& name) { vars_.erase(name); }
  std::optional<std::string> get(const std::string& name) const;
  // "NAME=value" entries.
  std::vector<std::string> entries() const;

 private:
  std::map<std::string, std::string> vars_;
};

struct SpawnSpec {
  std::filesystem::path program;
  std::vector<std::string> args;  // after the program's own name
  std::filesystem::path working_folder;
  Environment env;
};

// A started child. The group it leads holds every process it starts, unless
// they leave it.
class Process {
 public:
  explicit Process(std::int64_t pid) : pid_(pid) {}
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  std::int64_t pid() const { return pid_; }

  // Blocks until the child has ended. Several threads may wait at once.
  Result<ExitStatus> wait();
  // The status when the child has ended, nothing while it runs.
  Result<std::optional<ExitStatus>> try_wait();
  // Kills the child and its whole process group at once. Nothing happens
  // when the child was already reaped.
  Status kill();

 private:
  friend class PipeReader;
  bool reap_locked(bool block);  // true when the child was reaped now or before
  // A handle that becomes ready when the child ends, or kNoHandle when the
  // system has none (then readers look now and then).
  NativeHandle end_handle();

  const std::int64_t pid_;
  std::mutex mu_;  // guards reaping: a pid is signalled only while not reaped
  std::optional<ExitStatus> status_;
  std::string reap_error_;
  NativeHandle end_handle_ = kNoHandle;
  bool end_handle_tried_ = false;
};

struct Child {
  std::shared_ptr<Process> process;
  PipeWriter input;
  PipeReader output;
  PipeReader error;
};

// Starts the program with three pipes; fails with the system's own text.
Result<Child> spawn_process(const SpawnSpec& spec);

// Makes a write to a pipe whose reader is gone fail instead of ending this
// process. Called by spawn_process; harmless to call again.
void ignore_broken_pipe_signal();

// The path of this process's own program file.
Result<std::filesystem::path> current_program_path();

// The user's home folder, when the system knows one.
std::optional<std::filesystem::path> user_profile_folder();

// Whether a program file cannot be opened for writing, as while a running
// program executes from it. A missing file is not busy.
bool program_file_busy(const std::filesystem::path& file);

// Whether a process with this id exists (one that ended but was not reaped
// yet counts). False for an id that can name no process.
bool process_running(std::int64_t pid);

}  // namespace tolvey::platform

namespace tolvey::platform {

// Text of PipeWriter::write_all's failure when the reader took too long.
inline constexpr const char* kWriteTimedOut = "The write timed out.";

// Names the calling thread (the system keeps the first 15 bytes).
void set_current_thread_name(std::string_view name);

}  // namespace tolvey::platform
