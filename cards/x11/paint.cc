#include "cards/x11/paint.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "cards/layout/layout.h"

namespace cardwick::x11 {
namespace {

constexpr const char* kFace = "Sans";

void set_colour(cairo_t* cr, Colour c) {
  cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0,
                        (c & 0xFF) / 255.0, 1.0);
}

bool present(Colour c) { return (c >> 24) != 0; }

void rounded_path(cairo_t* cr, double l, double t, double r, double b, double radius) {
  radius = std::min({radius, (r - l) / 2, (b - t) / 2});
  if (radius <= 0) {
    cairo_rectangle(cr, l, t, r - l, b - t);
    return;
  }
  const double pi = std::numbers::pi;
  cairo_new_sub_path(cr);
  cairo_arc(cr, r - radius, t + radius, radius, -pi / 2, 0);
  cairo_arc(cr, r - radius, b - radius, radius, 0, pi / 2);
  cairo_arc(cr, l + radius, b - radius, radius, pi / 2, pi);
  cairo_arc(cr, l + radius, t + radius, radius, pi, 3 * pi / 2);
  cairo_close_path(cr);
}

// Fills and outlines a rectangle, rounded when radius > 0; either colour may
// be absent (alpha 0). The outline is one pixel inside the rectangle.
void paint_frame(cairo_t* cr, const Rect& rc, Colour fill, Colour border, std::int32_t radius) {
  if (present(fill)) {
    rounded_path(cr, rc.left, rc.top, rc.right, rc.bottom, radius);
    set_colour(cr, fill);
    cairo_fill(cr);
  }
  const Colour line = present(border) ? border : radius > 0 ? fill : 0;
  if (present(line)) {
    rounded_path(cr, rc.left + 0.5, rc.top + 0.5, rc.right - 0.5, rc.bottom - 0.5,
                 std::max(0.0, radius - 0.5));
    set_colour(cr, line);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  }
}

PangoFontDescription* font(double size, int weight, double scale) {
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, kFace);
  pango_font_description_set_weight(d, static_cast<PangoWeight>(weight));
  pango_font_description_set_absolute_size(d, std::max(px(size, scale), 1) * double(PANGO_SCALE));
  return d;
}

PangoLayout* layout_for(PangoContext* ctx, const std::string& text, double size, int weight,
                        double scale) {
  PangoLayout* l = pango_layout_new(ctx);
  PangoFontDescription* d = font(size, weight, scale);
  pango_layout_set_font_description(l, d);
  pango_font_description_free(d);
  pango_layout_set_text(l, text.data(), static_cast<int>(text.size()));
  return l;
}

enum class Align { left, centre };

// One line of text in a box, vertically centred, ellipsized at its end.
void draw_line(cairo_t* cr, const std::string& text, const Rect& box, double size, int weight,
               double scale, Colour colour, Align align) {
  if (text.empty() || box.right <= box.left) return;
  PangoLayout* l = pango_cairo_create_layout(cr);
  PangoFontDescription* d = font(size, weight, scale);
  pango_layout_set_font_description(l, d);
  pango_font_description_free(d);
  pango_layout_set_text(l, text.data(), static_cast<int>(text.size()));
  pango_layout_set_single_paragraph_mode(l, TRUE);
  pango_layout_set_width(l, (box.right - box.left) * PANGO_SCALE);
  pango_layout_set_ellipsize(l, PANGO_ELLIPSIZE_END);
  pango_layout_set_alignment(l, align == Align::centre ? PANGO_ALIGN_CENTER : PANGO_ALIGN_LEFT);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(l, &w, &h);
  set_colour(cr, colour);
  cairo_move_to(cr, box.left, box.top + ((box.bottom - box.top) - h) / 2.0);
  pango_cairo_show_layout(cr, l);
  g_object_unref(l);
}

// The kind icons and the close glyph, drawn in a square box.
void draw_icon(cairo_t* cr, std::uint8_t kind, double x, double cy, double s, Colour colour) {
  const double lw = std::max(1.0, s / 11);
  const double cx = x + s / 2;
  set_colour(cr, colour);
  cairo_set_line_width(cr, lw);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  const double r = s / 2 - lw / 2;
  switch (kind) {
    case 1:  // success: a check mark
      cairo_move_to(cr, x + s * 0.08, cy + s * 0.02);
      cairo_line_to(cr, x + s * 0.36, cy + s * 0.3);
      cairo_line_to(cr, x + s * 0.92, cy - s * 0.3);
      cairo_set_line_width(cr, lw * 1.3);
      cairo_stroke(cr);
      break;
    case 2:  // warn: a triangle with an exclamation mark
      cairo_move_to(cr, cx, cy - r);
      cairo_line_to(cr, cx + r, cy + r * 0.85);
      cairo_line_to(cr, cx - r, cy + r * 0.85);
      cairo_close_path(cr);
      cairo_stroke(cr);
      cairo_move_to(cr, cx, cy - r * 0.3);
      cairo_line_to(cr, cx, cy + r * 0.3);
      cairo_stroke(cr);
      cairo_arc(cr, cx, cy + r * 0.58, lw * 0.7, 0, 2 * std::numbers::pi);
      cairo_fill(cr);
      break;
    default: {  // info (an i) and error (an exclamation mark) in a circle
      cairo_arc(cr, cx, cy, r, 0, 2 * std::numbers::pi);
      cairo_stroke(cr);
      const double sign = kind == 3 ? -1 : 1;
      cairo_move_to(cr, cx, cy - sign * r * 0.1);
      cairo_line_to(cr, cx, cy + sign * r * 0.5);
      cairo_stroke(cr);
      cairo_arc(cr, cx, cy - sign * r * 0.45, lw * 0.7, 0, 2 * std::numbers::pi);
      cairo_fill(cr);
      break;
    }
  }
}

void draw_close(cairo_t* cr, const Rect& box, double size, Colour colour, double scale) {
  const double half = size / 2;
  const double cx = (box.left + box.right) / 2.0, cy = (box.top + box.bottom) / 2.0;
  set_colour(cr, colour);
  cairo_set_line_width(cr, std::max(1.0, scale));
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_move_to(cr, cx - half, cy - half);
  cairo_line_to(cr, cx + half, cy + half);
  cairo_move_to(cr, cx + half, cy - half);
  cairo_line_to(cr, cx - half, cy + half);
  cairo_stroke(cr);
}

Colour accent_of(const CardView& v) {
  switch (v.kind) {
    case 1: return v.palette.success;
    case 2: return v.palette.warn;
    case 3: return v.palette.error;
    default: return v.palette.info;
  }
}

}  // namespace

std::vector<std::uint32_t> thumbnail_over(const Thumbnail& image, Colour bg) {
  std::vector<std::uint32_t> out;
  const std::size_t n = std::min<std::size_t>(image.pixels.size() / 4,
                                              std::size_t{image.width} * image.height);
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = &image.pixels[i * 4];
    const std::uint32_t a = p[3];
    std::uint32_t word = 0xFF000000u;
    for (int c = 0; c < 3; ++c) {
      const std::uint32_t b = (bg >> (16 - 8 * c)) & 0xFF;
      const std::uint32_t v = (p[c] * a + b * (255 - a) + 127) / 255;
      word |= v << (16 - 8 * c);
    }
    out.push_back(word);
  }
  out.resize(std::size_t{image.width} * image.height, 0xFF000000u | bg);
  return out;
}

CardPainter::CardPainter() {
  context_ = pango_font_map_create_context(pango_cairo_font_map_get_default());
}

CardPainter::~CardPainter() {
  if (context_) g_object_unref(context_);
}

unsigned CardPainter::measure_text(const std::string& text, std::int32_t width, double scale) {
  if (!context_ || text.empty()) return 1;
  PangoLayout* l = layout_for(context_, text, 12.5, 400, scale);
  if (width > 0) {
    pango_layout_set_width(l, width * PANGO_SCALE);
    pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
  }
  const int lines = pango_layout_get_line_count(l);
  g_object_unref(l);
  return lines >= 2 ? 2 : 1;
}

std::optional<std::int32_t> CardPainter::measure_line(const std::string& text, double scale) {
  if (!context_) return std::nullopt;
  if (text.empty()) return 0;
  PangoLayout* l = layout_for(context_, text, 12.5, 600, scale);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(l, &w, &h);
  g_object_unref(l);
  return w;
}

void CardPainter::paint(cairo_t* cr, const CardView& v, bool clear_corners) {
  const double s = v.text_scale;
  const Palette& pal = v.palette;
  const Colour accent = accent_of(v);
  const Rect full{0, 0, v.width, v.height};

  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  if (clear_corners) {
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    rounded_path(cr, 0, 0, v.width, v.height, v.radius);
    set_colour(cr, pal.background);
    cairo_fill(cr);
  } else {
    set_colour(cr, pal.background);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  }

  // Stripe along the left edge.
  Rect stripe;
  std::int32_t stripe_radius = 0;
  if (v.radius > 0) {
    stripe.left = px(6, s);
    stripe.top = std::min(v.height / 2, px(11, s));
    stripe.right = px(6, s) + px(3, s);
    stripe.bottom = std::max(v.height - px(12, s), stripe.top);
    stripe_radius = px(3, s) / 2;
  } else {
    stripe = Rect{0, 0, px(3, s), v.height};
  }
  if (v.collapsed) {
    paint_frame(cr, full, 0, pal.border, v.radius);
    cairo_restore(cr);
    return;
  }
  if (v.radius > 0) {
    if (v.stripe) paint_frame(cr, stripe, accent, accent, stripe_radius);
    paint_frame(cr, full, 0, pal.border, v.radius);
  } else {
    paint_frame(cr, full, 0, pal.border, 0);
    if (v.stripe) paint_frame(cr, stripe, accent, 0, 0);
  }

  // Kind icon, title, body.
  const double icon = px(15, s);
  draw_icon(cr, v.kind, px(15, s), px(11, s) + px(21, s) / 2.0, icon, accent);
  draw_line(cr, v.title, Rect{px(40, s), px(11, s), v.width - px(33, s), px(11, s) + px(21, s)},
            14, 600, s, pal.foreground, Align::left);
  if (v.lines > 0 && !v.body.empty()) {
    const std::int32_t top = px(11, s) + px(22, s);
    const Rect box{px(40, s), top, v.width - px(14, s), top + px(v.lines * 17.0, s)};
    PangoLayout* l = pango_cairo_create_layout(cr);
    PangoFontDescription* d = font(12.5, 400, s);
    pango_layout_set_font_description(l, d);
    pango_font_description_free(d);
    pango_layout_set_text(l, v.body.data(), static_cast<int>(v.body.size()));
    pango_layout_set_width(l, std::max(box.right - box.left, 1) * PANGO_SCALE);
    pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_height(l, -static_cast<int>(v.lines));
    pango_layout_set_ellipsize(l, PANGO_ELLIPSIZE_END);
    cairo_save(cr);
    cairo_rectangle(cr, box.left, box.top, box.right - box.left, box.bottom - box.top);
    cairo_clip(cr);
    set_colour(cr, pal.muted);
    cairo_move_to(cr, box.left, box.top);
    pango_cairo_show_layout(cr, l);
    cairo_restore(cr);
    g_object_unref(l);
  }

  // Thumbnail, with rounded corners of the small radius.
  const std::int32_t r2 = v.radius * 6 / 10;
  const Rect& tr = v.thumbnail_rect;
  if (v.thumbnail && tr.right > tr.left && tr.bottom > tr.top && v.thumbnail->width > 0 &&
      v.thumbnail->height > 0) {
    std::vector<std::uint32_t> pixels = thumbnail_over(*v.thumbnail, pal.background);
    cairo_surface_t* img = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(pixels.data()), CAIRO_FORMAT_ARGB32,
        static_cast<int>(v.thumbnail->width), static_cast<int>(v.thumbnail->height),
        static_cast<int>(v.thumbnail->width * 4));
    cairo_save(cr);
    rounded_path(cr, tr.left, tr.top, tr.right, tr.bottom, r2);
    cairo_clip(cr);
    cairo_translate(cr, tr.left, tr.top);
    cairo_scale(cr, double(tr.right - tr.left) / v.thumbnail->width,
                double(tr.bottom - tr.top) / v.thumbnail->height);
    cairo_set_source_surface(cr, img, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(img);
    paint_frame(cr, tr, 0, pal.border, r2);
  }

  // Close button.
  const bool close_hovered = v.hover_part.kind == HitPart::Kind::close;
  if (close_hovered) paint_frame(cr, v.close_rect, pal.hover, 0, r2);
  const Colour close_colour = close_hovered ? pal.foreground : v.hovered ? pal.muted : pal.faint;
  draw_close(cr, v.close_rect, px(9, s) * 0.8, close_colour, s);

  // Action buttons.
  for (std::size_t i = 0; i < v.button_areas.size() && i < v.labels.size(); ++i) {
    const bool hot = v.hover_part.kind == HitPart::Kind::button && v.hover_part.index == i;
    const Rect& br = v.button_areas[i];
    if (i == 0) {
      paint_frame(cr, br, hot ? pal.primary_hover : pal.primary, 0, r2);
    } else {
      paint_frame(cr, br, hot ? pal.hover : pal.button, pal.border, r2);
    }
    draw_line(cr, v.labels[i], br, 12.5, 600, s, i == 0 ? pal.on_primary : pal.foreground,
              Align::centre);
  }
  cairo_restore(cr);
}

}  // namespace cardwick::x11
