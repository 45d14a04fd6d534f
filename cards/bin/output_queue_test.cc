#include "cards/bin/output_queue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <thread>

namespace cardwick {
namespace {

using std::chrono::milliseconds;

// Records the status the writer ends with. Its state is shared with the
// writer thread, which may outlive the test's scope.
struct ExitRecorder {
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<int> status;
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  ExitFn fn() {
    return [s = state](int status) {
      std::lock_guard lock(s->mu);
      if (!s->status) s->status = status;
      s->cv.notify_all();
    };
  }
  std::optional<int> wait(milliseconds limit = milliseconds(10000)) {
    std::unique_lock lock(state->mu);
    state->cv.wait_for(lock, limit, [this] { return state->status.has_value(); });
    return state->status;
  }
};

struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    r = fds[0], w = fds[1];
  }
  ~Pipe() {
    if (r >= 0) close(r);
    if (w >= 0) close(w);
  }
  // Lines until the writer's end is closed or `lines` lines came.
  std::vector<std::string> read_lines(std::size_t lines = SIZE_MAX) {
    std::vector<std::string> out;
    char chunk[65536];
    while (out.size() < lines) {
      const std::size_t nl = buf.find('\n');
      if (nl != std::string::npos) {
        out.push_back(buf.substr(0, nl));
        buf.erase(0, nl + 1);
        continue;
      }
      // A writer that never writes again fails the test instead of hanging it.
      pollfd pfd{r, POLLIN, 0};
      if (::poll(&pfd, 1, 20000) <= 0) break;
      const ssize_t n = ::read(r, chunk, sizeof chunk);
      if (n <= 0) break;
      buf.append(chunk, n);
    }
    return out;
  }
  // Waits until the pipe is full: the writer has taken a line too long for
  // it off its queue and is stuck writing it.
  void wait_full() {
    const int capacity = ::fcntl(r, F_GETPIPE_SZ);
    for (int i = 0; i < 20000; ++i) {
      int held = 0;
      if (::ioctl(r, FIONREAD, &held) == 0 && held >= capacity) return;
      std::this_thread::sleep_for(milliseconds(1));
    }
    ADD_FAILURE() << "the writer never filled the pipe";
  }
  std::string buf;
};

class OutputQueueTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }
};

TEST_F(OutputQueueTest, WritesInOrderThenExitsWithTheMarkersStatus) {
  Pipe p;
  ExitRecorder exit;
  auto q = OutputQueue::start_writer(p.w, exit.fn());
  q->queue_line("one");
  q->queue_line("two");
  q->queue_exit(1);
  q->queue_line("after");
  EXPECT_EQ(exit.wait(), 1);
  EXPECT_EQ(p.read_lines(2), (std::vector<std::string>{"one", "two"}));
}

TEST_F(OutputQueueTest, ProducersThatMayNotWaitDropBeyondTheLimitAndTheCountFollows) {
  Pipe p;
  ExitRecorder exit;
  auto q = OutputQueue::start_writer(p.w, exit.fn());
  const std::string line(100, 'x');
  std::thread([&] {
    for (int i = 0; i < 5000; ++i) q->queue_line(line);
  }).join();
  // Once stdout is read again the queue drains and the count follows. A
  // writer that freed a slot while the producer still ran (a slow machine)
  // puts a notice between lines; every line is written or counted once.
  std::size_t written = 0;
  std::uint64_t dropped = 0;
  std::size_t notices = 0;
  while (written + dropped < 5000u) {
    auto more = p.read_lines(1);
    ASSERT_EQ(more.size(), 1u) << "written " << written << ", dropped " << dropped;
    const std::string& l = more[0];
    if (l == line) {
      ++written;
      continue;
    }
    ASSERT_NE(l.find(" dropped: stdout was not read"), std::string::npos) << l;
    dropped += std::stoull(l.substr(l.find(R"("message":")") + 11));
    ++notices;
  }
  EXPECT_EQ(written + dropped, 5000u);
  EXPECT_GE(notices, 1u);
  EXPECT_LE(written, 4096u + 700u + notices);  // the queue plus what the pipe took before it filled
}

TEST_F(OutputQueueTest, OneDroppedLineIsSingular) {
  Pipe p;
  ExitRecorder exit;
  OutputLimits limits;
  limits.queue_limit = 1;
  auto q = OutputQueue::start_writer(p.w, exit.fn(), limits);
  q->queue_line(std::string(200000, 'x'));  // more than the pipe holds: the writer is stuck
  p.wait_full();
  q->queue_line("a");
  q->queue_line("b");  // dropped
  q->queue_line("c");  // dropped too: the queue still holds "a"
  std::vector<std::string> got;
  std::thread reader([&] { got = p.read_lines(3); });
  reader.join();
  q->queue_line("d");
  const auto rest = p.read_lines(1);
  ASSERT_EQ(got.size(), 3u);
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(got[1], "a");
  EXPECT_EQ(got[2], R"({"event":"error","message":"2 events dropped: stdout was not read"})");
  EXPECT_EQ(rest[0], "d");

  // One more: the writer is stuck again on a long line and one line is lost.
  q->queue_line(std::string(200000, 'y'));
  p.wait_full();
  q->queue_line("e");
  q->queue_line("f");  // dropped
  const auto after = p.read_lines(3);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[1], "e");
  EXPECT_EQ(after[2], R"({"event":"error","message":"1 event dropped: stdout was not read"})");
}

TEST_F(OutputQueueTest, TheInputThreadWaitsThenGivesUpOnAStuckWriter) {
  Pipe p;
  ExitRecorder exit;
  OutputLimits limits;
  limits.waiting_threshold = 2;
  limits.queue_limit = 4;
  limits.wait_slice = milliseconds(100);
  auto q = OutputQueue::start_writer(p.w, exit.fn(), limits);
  q->queue_line(std::string(200000, 'x'));
  p.wait_full();
  std::thread input([&] {
    OutputQueue::set_may_wait(true);
    for (int i = 0; i < 5; ++i) q->queue_line("line" + std::to_string(i));
  });
  input.join();  // returns although nobody reads: the writer has been stuck too long
  const auto got = p.read_lines(4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1], "line0");
  EXPECT_EQ(got[2], "line1");
  EXPECT_EQ(got[3], R"({"event":"error","message":"3 events dropped: stdout was not read"})");
}

TEST_F(OutputQueueTest, ABrokenStdoutEndsTheProcessWithZero) {
  Pipe p;
  ExitRecorder exit;
  auto q = OutputQueue::start_writer(p.w, exit.fn());
  close(p.r);
  p.r = -1;
  q->queue_line("lost");
  EXPECT_EQ(exit.wait(), 0);
}

TEST_F(OutputQueueTest, ServeFinishWaitsForQueuedLinesOrGivesUp) {
  {
    Pipe p;
    ExitRecorder exit;
    auto q = OutputQueue::start_writer(p.w, exit.fn());
    for (int i = 0; i < 100; ++i) q->queue_line("l");
    std::vector<std::string> got;
    std::thread reader([&] { got = p.read_lines(100); });
    q->serve_finish();
    EXPECT_EQ(exit.wait(milliseconds(0)), 0);
    reader.join();
    EXPECT_EQ(got.size(), 100u);
  }
  {
    Pipe p;
    ExitRecorder exit;
    OutputLimits limits;
    limits.finish_limit = milliseconds(100);
    auto q = OutputQueue::start_writer(p.w, exit.fn(), limits);
    q->queue_line(std::string(200000, 'x'));  // never read
    q->serve_finish();                         // returns once the limit has passed
    EXPECT_EQ(exit.wait(milliseconds(0)), 0);
    EXPECT_EQ(p.read_lines(1).size(), 1u);  // lets the writer finish before the pipe goes
  }
}

}  // namespace
}  // namespace cardwick
