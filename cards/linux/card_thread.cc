#include "cards/linux/card_thread.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>

#include "cards/engine/engine.h"

namespace cardwick {
namespace {

using tolvey::MonoTime;

std::uint64_t this_thread_key() {
  return static_cast<std::uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id())) | 1;
}

}  // namespace

void NullWindowSystem::queue_timer(bool on) {
  NullPlatform::queue_timer(on);
  thread_.set_timer(TimerId::queue, on);
}

void NullWindowSystem::frame_timer(bool on) {
  NullPlatform::frame_timer(on);
  thread_.set_timer(TimerId::frame, on);
}

std::unique_ptr<WindowSystem> open_null_window_system(CardThread& thread, Engine&, const Style&) {
  return std::make_unique<NullWindowSystem>(thread);
}

CardThread::CardThread(tolvey::Clock& clock, WindowSystemFactory factory)
    : clock_(clock), factory_(std::move(factory)) {
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

CardThread::~CardThread() {
  if (wake_fd_ >= 0) close(wake_fd_);
}

bool CardThread::running() const { return running_.load(std::memory_order_acquire); }

bool CardThread::on_card_thread() const { return thread_id_.load() == this_thread_key(); }

void CardThread::post(HostMessage message, int param) {
  if (!running()) return;
  {
    std::lock_guard lock(mu_);
    messages_.emplace_back(message, param);
  }
  const std::uint64_t one = 1;
  while (write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void CardThread::set_timer(TimerId id, bool on) {
  static constexpr std::chrono::milliseconds kPeriods[] = {std::chrono::milliseconds(30),
                                                           std::chrono::milliseconds(30),
                                                           std::chrono::milliseconds(16),
                                                           std::chrono::milliseconds(16)};
  Timer& t = timers_[static_cast<std::size_t>(id)];
  t.period = kPeriods[static_cast<std::size_t>(id)];
  if (on && !t.on) t.next = clock_.mono() + t.period;
  t.on = on;
}

void CardThread::start(Engine& engine) {
  std::call_once(once_, [&] {
    try {
      std::thread([this, &engine] { main(engine); }).detach();
    } catch (const std::system_error& e) {
      std::fprintf(stderr, "%scan't start the card thread: %s\n",
                   message_prefix(engine.style_snapshot().app_name).c_str(), e.what());
    }
  });
}

void CardThread::handle(Engine& engine, WindowSystem& ws, HostMessage m, int param) {
  const MonoTime now = clock_.mono();
  switch (m) {
    case HostMessage::wake:
      engine.pump(ws.platform(), now);
      break;
    case HostMessage::display_changed:
      engine.display_changed();
      engine.pump(ws.platform(), now);
      break;
    case HostMessage::theme_changed:
      ws.theme_changed();
      break;
    case HostMessage::wheel:
      if (param != 0) engine.wheel(ws.platform(), param < 0, now);
      break;
  }
}

void CardThread::main(Engine& engine) {
  pthread_setname_np(pthread_self(), "toast-windows");
  thread_id_ = this_thread_key();
  const Style style = engine.style_snapshot();
  std::unique_ptr<WindowSystem> ws = factory_ ? factory_(*this, engine, style) : nullptr;
  if (!ws) {
    // Without a display the cards still time out and report; they are shown on nothing.
    std::fprintf(stderr, "%scan't create the notification window\n",
                 message_prefix(style.app_name).c_str());
    ws = open_null_window_system(*this, engine, style);
  }
  if (wake_fd_ < 0) {
    std::fprintf(stderr, "%scan't create the notification window\n",
                 message_prefix(style.app_name).c_str());
    return;
  }
  running_.store(true, std::memory_order_release);
  engine.pump(ws->platform(), clock_.mono());

  while (true) {
    const bool pending = ws->flush();
    MonoTime now = clock_.mono();
    int timeout = pending ? 0 : -1;
    for (const Timer& t : timers_) {
      if (!t.on) continue;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(t.next - now).count();
      const int ms = left < 0 ? 0 : static_cast<int>(std::min<std::int64_t>(left, 60'000));
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {ws->fd(), POLLIN, 0}};
    const int n = poll(fds, ws->fd() >= 0 ? 2 : 1, timeout);
    if (n < 0 && errno != EINTR) {
      std::fprintf(stderr, "%spoll failed\n", message_prefix(style.app_name).c_str());
      return;
    }
    if (fds[0].revents & POLLIN) {
      std::uint64_t count;
      (void)!read(wake_fd_, &count, sizeof count);
      std::vector<std::pair<HostMessage, int>> batch;
      {
        std::lock_guard lock(mu_);
        batch.swap(messages_);
      }
      for (const auto& [m, param] : batch) handle(engine, *ws, m, param);
    }
    ws->dispatch(clock_.mono());
    now = clock_.mono();
    for (std::size_t id = 1; id < timers_.size(); ++id) {
      Timer& t = timers_[id];
      if (!t.on || now < t.next) continue;
      t.next += t.period;
      if (t.next <= now) t.next = now + t.period;  // behind: no burst of catch-up ticks
      switch (static_cast<TimerId>(id)) {
        case TimerId::queue:
          engine.notes_tick(ws->platform(), now);
          break;
        case TimerId::confetti:
          ws->confetti_frame();
          break;
        case TimerId::frame:
          engine.tick(ws->platform(), now);
          break;
      }
    }
  }
}

}  // namespace cardwick
