// Drawing a card with cairo and pango, and measuring its texts the same way.
// Fonts are the desktop's sans-serif face at the card's sizes; the kind
// icons and the close glyph are drawn as shapes.
//
// Thread-safety: a CardPainter belongs to the card thread; the pure
// conversions are safe from any thread.
#pragma once

#include <cairo.h>
#include <pango/pango.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cards/engine/platform.h"

namespace cardwick::x11 {

// The thumbnail's RGBA pixels over an opaque background, as cairo's
// ARGB32 words (opaque, so premultiplying changes nothing).
std::vector<std::uint32_t> thumbnail_over(const Thumbnail& image, Colour background);

class CardPainter {
 public:
  CardPainter();
  ~CardPainter();
  CardPainter(const CardPainter&) = delete;
  CardPainter& operator=(const CardPainter&) = delete;

  // Lines the body takes at `width` pixels in the body font: 1 or 2.
  unsigned measure_text(const std::string& text, std::int32_t width, double scale);
  // A label's width in the button font; nothing without a font.
  std::optional<std::int32_t> measure_line(const std::string& text, double scale);

  // Draws the whole card. With `clear_corners` the surface has an alpha
  // channel: outside the rounded frame stays transparent.
  void paint(cairo_t* cr, const CardView& view, bool clear_corners);

 private:
  PangoContext* context_ = nullptr;
};

}  // namespace cardwick::x11
