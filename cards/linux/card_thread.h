// The card thread "toast-windows": every card window lives on it. Other
// threads only post messages to it (wake, display changed, theme changed,
// wheel); it runs them and its three timers against the engine, and hands
// the window system's own events to it, polling both together so that it
// sleeps while nothing moves.
//
//   CardThread host(clock, open_x11_window_system);
//   Engine engine(clock, host);   // the engine starts the thread on its first post
//
// Thread-safety: running, wake, post and start from any thread; the window
// system and everything it owns are used on the card thread only.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "cards/engine/card_host.h"
#include "cards/engine/platform.h"
#include "cards/null/null_platform.h"
#include "cards/style/style.h"
#include "common/clock.h"

namespace cardwick {

class CardThread;

// What the card thread runs on: a Platform and its event source.
class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  virtual Platform& platform() = 0;
  // A file descriptor polled with the wake-up; -1 for none.
  virtual int fd() const { return -1; }
  // Handles every pending event of the window system.
  virtual void dispatch(tolvey::MonoTime now) { (void)now; }
  // Before the thread sleeps: paints what is due and sends what is queued.
  // True when events already wait to be dispatched (the thread must not sleep).
  virtual bool flush() { return false; }
  // The desktop's theme changed: every window's look is applied again.
  virtual void theme_changed() {}
  // Timer 2: one confetti frame.
  virtual void confetti_frame() {}
};

// Opens a window system on the card thread; nothing when it cannot.
using WindowSystemFactory =
    std::function<std::unique_ptr<WindowSystem>(CardThread& thread, Engine& engine, const Style& style)>;

enum class HostMessage { wake = 1, display_changed = 2, theme_changed = 3, wheel = 4 };

enum class TimerId { queue = 1, confetti = 2, frame = 3 };

class CardThread : public CardHost {
 public:
  CardThread(tolvey::Clock& clock, WindowSystemFactory factory);
  ~CardThread() override;  // never runs while the thread does: the host lives as long as the process

  bool running() const override;
  void wake() override { post(HostMessage::wake); }
  void start(Engine& engine) override;

  // Posts a message to the card thread; dropped while it does not run.
  void post(HostMessage message, int param = 0);
  // Card thread only: switches one of the three timers.
  void set_timer(TimerId id, bool on);
  tolvey::Clock& clock() { return clock_; }

  // Tests: the card thread's id once it runs.
  bool on_card_thread() const;

 private:
  struct Timer {
    bool on = false;
    std::chrono::milliseconds period{0};
    tolvey::MonoTime next{};
  };
  void main(Engine& engine);
  void handle(Engine& engine, WindowSystem& ws, HostMessage m, int param);

  tolvey::Clock& clock_;
  WindowSystemFactory factory_;
  std::once_flag once_;
  std::atomic<bool> running_{false};
  int wake_fd_ = -1;
  std::mutex mu_;
  std::vector<std::pair<HostMessage, int>> messages_;
  std::array<Timer, 4> timers_{};  // by TimerId; 0 unused
  std::atomic<std::uint64_t> thread_id_{0};
};

// A window system that shows nothing: cards still time out, close and
// report as usual. Used where no display can be opened, and by tests (which
// may have it note every operation).
class NullWindowSystem : public WindowSystem, public NullPlatform {
 public:
  explicit NullWindowSystem(CardThread& thread, bool record = false)
      : NullPlatform(record), thread_(thread) {}
  Platform& platform() override { return *this; }
  void queue_timer(bool on) override;
  void frame_timer(bool on) override;

 private:
  CardThread& thread_;
};

std::unique_ptr<WindowSystem> open_null_window_system(CardThread& thread, Engine& engine,
                                                      const Style& style);

}  // namespace cardwick
