// Card geometry and the stack: the size of one card and the places of its
// parts, and the slot of every card in the chosen corner, closed or open,
// with the piles of cards that do not fit. Lengths are designed in
// device-independent pixels and converted with the monitor's scale by `px`.
//
// Thread-safety: pure functions on values; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cards/engine/platform.h"

namespace cardwick {

// v × scale + 0.5, truncated toward zero, saturated to 32 bits; NaN gives 0.
std::int32_t px(double v, double scale);

// Rounds half away from zero and saturates to 32 bits (NaN gives 0).
std::int32_t round_sat(double v);

// A card's geometry in pixels, relative to its top-left corner.
struct CardGeometry {
  std::int32_t width = 0, height = 0, radius = 0;
  unsigned lines = 0;
  Rect thumbnail_rect, close_rect;
  std::vector<Rect> button_rects;
};

// Thumbnail size in DIP for an image of w × h pixels (0 × 0 without one).
std::pair<std::int32_t, std::int32_t> thumbnail_dip(std::uint32_t w, std::uint32_t h);

// `lines` is the body's measured line count (0 for no body); label widths in
// pixels (all 0 when one could not be measured).
CardGeometry card_geometry(double scale, double corner_radius, unsigned lines,
                           std::optional<std::pair<std::uint32_t, std::uint32_t>> thumbnail,
                           const std::vector<std::int32_t>& label_widths);

std::vector<Rect> button_rects(std::int32_t width, std::int32_t height,
                               const std::vector<std::int32_t>& label_widths, double scale);

// Multiplies every rectangle by k, rounding half away from zero.
Rect scale_rect(Rect r, double k);
std::vector<Rect> scale_rects(const std::vector<Rect>& rects, double k);

bool is_top_corner(const std::string& corner);
bool is_left_corner(const std::string& corner);

struct StackGeometry {
  std::string corner = "top-right";
  Rect work;
  std::uint64_t shown = 3, depth = 2;
  double shrink = 0.05, fade = 0.22;
  std::int32_t width = 340, gap = 8, margin = 20, peek = 12;
};

// One ordered card's place (floats, screen pixels).
struct StackSlot {
  double x = 0, y = 0, width = 0, height = 0, opacity = 1, scale = 1;
  std::int32_t z = 0;
  bool collapsed = false;
};

struct StackLayout {
  bool overflow = false;
  std::uint64_t offset = 0, hidden = 0;
  std::vector<StackSlot> slots;
};

// `heights` are the full heights of the ordered cards, oldest first.
StackLayout stack_layout(const StackGeometry& g, const std::vector<std::int32_t>& heights,
                         bool expanded, bool overflow_before, std::uint64_t offset_before);

// The union of the slots, each rounded to whole pixels; all 0 for none.
Rect slots_bounds(const std::vector<StackSlot>& slots);

}  // namespace cardwick
