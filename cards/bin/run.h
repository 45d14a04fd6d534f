// The two modes of the card program. Both run one session over the engine
// and end the process from the writer thread.
//
// Thread-safety: called once, on the main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cards/bin/cli.h"
#include "cards/bin/output_queue.h"
#include "cards/engine/engine.h"
#include "cards/protocol/session.h"

namespace cardwick {

inline constexpr std::size_t kInputLineLimit = 262'144;

// One line of input, as read_line_limited gives it.
struct InputLine {
  enum class Kind { line, too_long, end, error };
  Kind kind = Kind::end;
  std::string bytes;  // the line, or the first `limit` bytes of a long one
  int error = 0;      // errno of a read error
};

// Reads lines from a file descriptor through its own buffer.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  InputLine read_line_limited(std::size_t limit);

 private:
  bool fill(int& error);  // false at end of input or on error
  int fd_;
  std::string buf_;
  std::size_t pos_ = 0;
};

// Carries out one input line; true for quit.
bool handle_line(Session& session, std::string_view line);

// Serve mode: ready first, then one command per line until the input ends or
// a quit; then serve_finish. Does not return in the real program.
void run_serve(Engine& engine, const std::shared_ptr<OutputQueue>& out, int in_fd = 0);

// One-shot mode: carries out configure, set_options and post, optionally
// closes the card when `in_fd` ends. Returns; the writer ends the process.
void run_one_shot(Engine& engine, const std::shared_ptr<OutputQueue>& out,
                  const OneShotArgs& args, int in_fd = 0);

SharedSink serve_event_sink(std::shared_ptr<OutputQueue> out);
SharedSink one_shot_event_sink(std::shared_ptr<OutputQueue> out);

// Reads and discards input until it ends or fails.
void wait_parent_stdin(int fd = 0);

}  // namespace cardwick
