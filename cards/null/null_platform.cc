#include "cards/null/null_platform.h"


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

}  // namespace cardwick
