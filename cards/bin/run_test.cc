// The modes in-process: one-shot statuses, and the crash path.
#include "cards/bin/run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "cards/bin/crash.h"
#include "cards/linux/card_thread.h"

namespace cardwick {
namespace {

using std::chrono::milliseconds;

// A one-shot run whose output goes to a pipe and whose end is recorded. The
// runs here post no card, so no card thread outlives the fixture.
struct OneShot {
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<int> status;
  };
  OneShot() {
    signal(SIGPIPE, SIG_IGN);
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    r = fds[0], w = fds[1];
    out = OutputQueue::start_writer(w, [s = state](int status) {
      std::lock_guard lock(s->mu);
      s->status = status;
      s->cv.notify_all();
    });
  }
  ~OneShot() {
    close(r);
    close(w);
  }
  std::optional<int> status() {
    std::unique_lock lock(state->mu);
    state->cv.wait_for(lock, milliseconds(10000), [&] { return state->status.has_value(); });
    return state->status;
  }
  std::string output() {
    std::string all;
    char buf[4096];
    fcntl(r, F_SETFL, O_NONBLOCK);
    ssize_t n;
    while ((n = read(r, buf, sizeof buf)) > 0) all.append(buf, n);
    return all;
  }

  std::shared_ptr<State> state = std::make_shared<State>();
  int r = -1, w = -1;
  std::shared_ptr<OutputQueue> out;
  CardThread host{tolvey::real_clock(), open_null_window_system};
  Engine engine{tolvey::real_clock(), host};
};

TEST(OneShotRun, ARefusedCardEndsWithStatusOne) {
  OneShot run;
  run.engine.front_set_options(Options{.enabled = false});
  OneShotArgs args;
  args.post.title = "A";
  run_one_shot(run.engine, run.out, args);
  EXPECT_EQ(run.status(), 1);
  EXPECT_EQ(run.output(),
            R"j({"event":"error","message":"not shown: cards are off (set_options enabled)","id":"auto-1"})j"
            "\n");
}

TEST(OneShotRun, OtherRefusalsGetTheNotShownPrefix) {
  OneShot run;
  OneShotArgs args;
  args.post.id = "x";
  run_one_shot(run.engine, run.out, args);
  EXPECT_EQ(run.status(), 1);
  EXPECT_EQ(run.output(),
            R"({"event":"error","message":"not shown: post: a title or a body is needed","id":"x"})"
            "\n");
}

TEST(OneShotRun, OnlyTerminalAndErrorEventsAreWritten) {
  OneShot run;
  const SharedSink sink = one_shot_event_sink(run.out);
  (*sink)(ready_event());
  (*sink)(PostedEvent{"a"});
  (*sink)(CardsEvent{});
  (*sink)(ErrorEvent{"thumbnail: file too large", "a", std::nullopt});
  (*sink)(ClickEvent{"a"});
  EXPECT_EQ(run.status(), 0);
  EXPECT_EQ(run.output(),
            R"({"event":"error","message":"thumbnail: file too large","id":"a"})" "\n"
            R"({"event":"click","id":"a"})" "\n");
}

TEST(Crash, AnUncaughtExceptionOnAnyThreadEndsWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        install_crash_handlers();
        std::thread([] { throw std::runtime_error("boom"); }).join();
      },
      ::testing::ExitedWithCode(101), "cardwick: fatal error: boom");
}

TEST(Crash, AFatalSignalEndsWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        install_crash_handlers();
        std::thread([] { raise(SIGSEGV); }).join();
      },
      ::testing::ExitedWithCode(101), "cardwick: fatal signal 11");
  EXPECT_EXIT(
      {
        install_crash_handlers();
        std::abort();
      },
      ::testing::ExitedWithCode(101), "cardwick: fatal signal 6");
}

}  // namespace
}  // namespace cardwick
