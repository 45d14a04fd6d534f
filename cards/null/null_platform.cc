#include "cards/null/null_platform.h"

#include <pthread.h>

#include "cards/engine/engine.h"

namespace cardwick {

void NullPlatform::note(std::string call) {
  if (!record_) return;
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(call));
}

std::pair<Rect, double> NullPlatform::work_area(bool from_foreground, Rect) {
  note(from_foreground ? "work_area foreground" : "work_area current");
  return {Rect{0, 0, 1920, 1080}, 1.0};
}

unsigned NullPlatform::measure_text(const std::string&, std::int32_t, double) { return 1; }

std::optional<std::int32_t> NullPlatform::measure_line(const std::string& text, double scale) {
  return static_cast<std::int32_t>(text.size() * 7 * scale);
}

bool NullPlatform::create_card_window(std::uint64_t seq, const Style&, std::int32_t,
                                      std::int32_t) {
  note("create " + std::to_string(seq));
  std::lock_guard lock(mu_);
  windows_.insert(seq);
  return true;
}

void NullPlatform::apply_window_style(const CardView& view) {
  note("style " + std::to_string(view.seq));
}

void NullPlatform::move_window(std::uint64_t seq, std::int32_t x, std::int32_t y,
                               std::int32_t width, std::int32_t height) {
  note("move " + std::to_string(seq) + " " + std::to_string(x) + " " + std::to_string(y) + " " +
       std::to_string(width) + " " + std::to_string(height));
}

void NullPlatform::keep_topmost(const std::vector<std::uint64_t>&) { note("topmost"); }

void NullPlatform::set_alpha(std::uint64_t seq, std::uint8_t alpha) {
  note("alpha " + std::to_string(seq) + " " + std::to_string(alpha));
}

void NullPlatform::show_window(std::uint64_t seq) { note("show " + std::to_string(seq)); }

void NullPlatform::destroy_card_window(std::uint64_t seq) {
  note("destroy " + std::to_string(seq));
  std::lock_guard lock(mu_);
  windows_.erase(seq);
}

void NullPlatform::queue_timer(bool on) {
  note(on ? "queue_timer on" : "queue_timer off");
  std::lock_guard lock(mu_);
  queue_timer_ = on;
}

void NullPlatform::frame_timer(bool on) {
  note(on ? "frame_timer on" : "frame_timer off");
  std::lock_guard lock(mu_);
  frame_timer_ = on;
}

std::optional<Point> NullPlatform::cursor_pos() { return std::nullopt; }
bool NullPlatform::reduce_motion() { return false; }
void NullPlatform::wheel_hook(bool on) { note(on ? "wheel_hook on" : "wheel_hook off"); }
void NullPlatform::fire_confetti(Rect, Rect) { note("confetti"); }
bool NullPlatform::dark_theme() { return true; }

bool NullPlatform::queue_timer_on() const {
  std::lock_guard lock(mu_);
  return queue_timer_;
}

bool NullPlatform::frame_timer_on() const {
  std::lock_guard lock(mu_);
  return frame_timer_;
}

std::set<std::uint64_t> NullPlatform::windows() const {
  std::lock_guard lock(mu_);
  return windows_;
}

std::vector<std::string> NullPlatform::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

bool NullCardHost::running() const {
  std::lock_guard lock(mu_);
  return running_;
}

void NullCardHost::wake() {
  {
    std::lock_guard lock(mu_);
    if (!running_) return;
    woken_ = true;
  }
  cv_.notify_one();
}

void NullCardHost::start(Engine& engine) {
  std::call_once(once_, [&] { std::thread([this, &engine] { card_thread_main(engine); }).detach(); });
}

// Waits for a wake-up or the queue timer's next period (30 ms); the frame
// timer has nothing to animate without a screen.
void NullCardHost::card_thread_main(Engine& engine) {
  pthread_setname_np(pthread_self(), "toast-windows");
  {
    std::lock_guard lock(mu_);
    running_ = true;
  }
  engine.pump(platform_, clock_.mono());
  const auto period = std::chrono::milliseconds(30);
  auto next_tick = std::chrono::steady_clock::now() + period;
  while (true) {
    bool woken;
    {
      std::unique_lock lock(mu_);
      if (platform_.queue_timer_on()) {
        cv_.wait_until(lock, next_tick, [this] { return woken_; });
      } else {
        cv_.wait(lock, [this] { return woken_; });
      }
      woken = std::exchange(woken_, false);
    }
    if (woken) engine.pump(platform_, clock_.mono());
    if (platform_.queue_timer_on() && std::chrono::steady_clock::now() >= next_tick) {
      engine.notes_tick(platform_, clock_.mono());
      next_tick = std::chrono::steady_clock::now() + period;
    } else if (!platform_.queue_timer_on()) {
      next_tick = std::chrono::steady_clock::now() + period;
    }
  }
}

}  // namespace cardwick
