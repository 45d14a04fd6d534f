// The one interface through which the card engine reaches the window system,
// and the records it hands over. The engine's own logic uses nothing else,
// so it runs against any implementation: the X11 one, or the null one here.
//
// Thread-safety: every operation is called on the card thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cards/protocol/thumbnail.h"
#include "cards/style/style.h"

namespace cardwick {

struct Rect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Rect&) const = default;
};

struct Point {
  std::int32_t x = 0, y = 0;
};

// The part of a card under the pointer.
struct HitPart {
  enum class Kind : std::uint8_t { none = 0, close = 1, body = 2, button = 3 };
  Kind kind = Kind::none;
  std::size_t index = 0;  // for a button
  bool operator==(const HitPart&) const = default;
};

// What the window side needs to style and paint one card window.
struct CardView {
  std::optional<double> glass;  // only when strictly between 0 and 1
  HitPart hover_part;
  std::string title, body;
  std::vector<std::string> labels;
  std::vector<Rect> button_areas;
  std::uint64_t seq = 0;
  unsigned lines = 0;
  SharedThumbnail thumbnail;
  Rect thumbnail_rect;
  double text_scale = 1.0;
  Rect close_rect;
  std::int32_t width = 0, height = 0;
  std::int32_t radius = 0;
  Palette palette;
  bool dark = false, stripe = false, hovered = false, clickable = false, collapsed = false;
  std::uint8_t kind = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;
  // 1. The work area and scale (dpi / 96) of the foreground window's monitor
  // when from_foreground, else of the monitor showing `current`.
  virtual std::pair<Rect, double> work_area(bool from_foreground, Rect current) = 0;
  // 2. Lines the body takes wrapped at `width` pixels: 1 or 2.
  virtual unsigned measure_text(const std::string& text, std::int32_t width, double scale) = 0;
  // 3. Single-line width of a button label; nothing on failure.
  virtual std::optional<std::int32_t> measure_line(const std::string& text, double scale) = 0;
  // 4. A hidden, non-activating, topmost, fully transparent window for seq.
  virtual bool create_card_window(std::uint64_t seq, const Style& style, std::int32_t width,
                                  std::int32_t height) = 0;
  // 5. Rounding, glass, border and a repaint from the view.
  virtual void apply_window_style(const CardView& view) = 0;
  // 6. Moves and resizes without activation or z change.
  virtual void move_window(std::uint64_t seq, std::int32_t x, std::int32_t y, std::int32_t width,
                           std::int32_t height) = 0;
  // 7. Topmost in this order, the last on top.
  virtual void keep_topmost(const std::vector<std::uint64_t>& bottom_to_top) = 0;
  // 8. The window's overall opacity.
  virtual void set_alpha(std::uint64_t seq, std::uint8_t alpha) = 0;
  // 9. Shows the window without activating it.
  virtual void show_window(std::uint64_t seq) = 0;
  // 10. The window and its state are gone.
  virtual void destroy_card_window(std::uint64_t seq) = 0;
  // 11. Every 30 ms: notes_tick, then the pump.
  virtual void queue_timer(bool on) = 0;
  // 12. Every 16 ms: the animation tick.
  virtual void frame_timer(bool on) = 0;
  // 13. The pointer's screen position.
  virtual std::optional<Point> cursor_pos() = 0;
  // 14. True when the desktop asks for reduced animation.
  virtual bool reduce_motion() = 0;
  // 15. While on, wheel turns over the open stack reach the engine.
  virtual void wheel_hook(bool on) = 0;
  // 16. A confetti burst from the card's rectangle.
  virtual void fire_confetti(Rect card, Rect work_area) = 0;
  // 17. True when the desktop's apps use a dark theme.
  virtual bool dark_theme() = 0;
};

}  // namespace cardwick
