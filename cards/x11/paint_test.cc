#include "cards/x11/paint.h"

#include <gtest/gtest.h>

namespace cardwick::x11 {
namespace {

// The columns of `r` in which some pixel differs from `fill` (0xRRGGBB):
// the first and one past the last, or nothing.
std::optional<std::pair<int, int>> ink_columns(cairo_surface_t* s, const Rect& r, std::uint32_t fill) {
  cairo_surface_flush(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  std::optional<std::pair<int, int>> out;
  for (int x = r.left; x < r.right; ++x) {
    for (int y = r.top; y < r.bottom; ++y) {
      const auto px = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4) & 0xFFFFFF;
      if (px == fill) continue;
      if (!out) out = std::pair{x, x + 1};
      out->second = x + 1;
      break;
    }
  }
  return out;
}

// A label too long for its button is cut at the button's own edges, not
// some way inside them.
TEST(CardPainter, AButtonLabelUsesTheWholeButton) {
  CardView v;
  v.text_scale = 2;
  v.width = 680;
  v.height = 200;
  v.palette = resolve_palette(light_default_palette());
  v.title = "Title";
  v.labels = {std::string(200, 'l')};
  const Rect button{100, 120, 300, 172};
  v.button_areas = {button};
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, v.width, v.height);
  cairo_t* cr = cairo_create(s);
  CardPainter painter;
  painter.paint(cr, v, false);
  cairo_destroy(cr);
  // Inside the button, a pixel's edge in from its outline and rounding.
  const Rect inner{button.left + 1, button.top + 8, button.right - 1, button.bottom - 8};
  const auto ink = ink_columns(s, inner, v.palette.primary & 0xFFFFFF);
  cairo_surface_destroy(s);
  ASSERT_TRUE(ink);
  // Narrow letters and one ellipsis: at most a letter's width is left over,
  // half of it on each side of the centred text.
  EXPECT_LT(ink->first, button.left + 8);
  EXPECT_GT(ink->second, button.right - 8);
}

}  // namespace
}  // namespace cardwick::x11
