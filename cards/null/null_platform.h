// A window system without a screen: the card engine runs against it exactly
// as against a real one, every window operation is noted (for tests) and
// nothing is drawn.
//
// Thread-safety: the operations run on the card thread (or on a test's
// thread that stands in for it); the accessors may be called from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cards/engine/platform.h"

namespace cardwick {

class NullPlatform : public Platform {
 public:
  explicit NullPlatform(bool record = false) : record_(record) {}

  std::pair<Rect, double> work_area(bool from_foreground, Rect current) override;
  unsigned measure_text(const std::string& text, std::int32_t width, double scale) override;
  std::optional<std::int32_t> measure_line(const std::string& text, double scale) override;
  bool create_card_window(std::uint64_t seq, const Style& style, std::int32_t width,
                          std::int32_t height) override;
  void apply_window_style(const CardView& view) override;
  void move_window(std::uint64_t seq, std::int32_t x, std::int32_t y, std::int32_t width,
                   std::int32_t height) override;
  void keep_topmost(const std::vector<std::uint64_t>& bottom_to_top) override;
  void set_alpha(std::uint64_t seq, std::uint8_t alpha) override;
  void show_window(std::uint64_t seq) override;
  void destroy_card_window(std::uint64_t seq) override;
  void queue_timer(bool on) override;
  void frame_timer(bool on) override;
  std::optional<Point> cursor_pos() override;
  bool reduce_motion() override;
  void wheel_hook(bool on) override;
  void fire_confetti(Rect card, Rect work_area) override;
  bool dark_theme() override;

  bool queue_timer_on() const;
  bool frame_timer_on() const;
  std::set<std::uint64_t> windows() const;
  // Each operation as "name arg...", in call order (when recording).
  std::vector<std::string> calls() const;

 private:
  void note(std::string call);

  const bool record_;
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
  std::set<std::uint64_t> windows_;
  bool queue_timer_ = false;
  bool frame_timer_ = false;
};

}  // namespace cardwick
