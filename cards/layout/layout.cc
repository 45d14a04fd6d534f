#include "cards/layout/layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cardwick {
namespace {

std::int32_t saturate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(v);
}

// The slots of one pile, from index s to e − 1, front at f.
void stack_slot(const StackGeometry& g, const std::vector<std::int32_t>& heights, std::size_t s,
                std::size_t e, std::size_t f, bool leading, double a, double x0, double y0,
                std::vector<StackSlot>& slots, double& extent) {
  const bool top = is_top_corner(g.corner);
  const std::uint64_t n = std::min<std::uint64_t>(e - s - 1, g.depth);
  const double hf = heights[f];
  for (std::size_t j = s; j < e; ++j) {
    const std::uint64_t d = std::min<std::uint64_t>(j > f ? j - f : f - j, g.depth + 1);
    const std::uint64_t dd = std::min(d, n);
    const double p = static_cast<double>(leading ? n - dd : dd) * g.peek;
    StackSlot slot;
    slot.opacity = d <= g.depth ? std::max(1.0 - g.fade * static_cast<double>(d), 0.0) : 0.0;
    const double c = d == 0 ? heights[j] : hf;
    slot.collapsed = d > 0;
    slot.y = top ? y0 + a + p : y0 - (p + a) - c;
    const double sc = std::max(1.0 - static_cast<double>(d) * g.shrink, 0.0);
    if ((top && leading) || (!top && !leading)) slot.y += c - sc * c;
    slot.width = sc * g.width;
    slot.x = x0 + (g.width - sc * g.width) / 2;
    slot.height = sc * c;
    slot.scale = sc;
    slot.z = 40 - static_cast<std::int32_t>(d);
    slots[j] = slot;
  }
  extent = static_cast<double>(n) * g.peek + hf;
}

}  // namespace

std::int32_t px(double v, double scale) { return saturate(std::trunc(v * scale + 0.5)); }

std::int32_t round_sat(double v) { return saturate(std::round(v)); }

std::pair<std::int32_t, std::int32_t> thumbnail_dip(std::uint32_t w, std::uint32_t h) {
  if (w == 0 || h == 0) return {0, 0};
  const double f = std::min({286.0 / w, 120.0 / h, 0.5});
  return {std::max(round_sat(w * f), 1), std::max(round_sat(h * f), 1)};
}

CardGeometry card_geometry(double scale, double corner_radius, unsigned lines,
                           std::optional<std::pair<std::uint32_t, std::uint32_t>> thumbnail,
                           const std::vector<std::int32_t>& label_widths) {
  CardGeometry g;
  g.width = px(340, scale);
  g.radius = px(corner_radius, scale);
  g.lines = std::min(lines, 2u);
  const auto [tw, th] = thumbnail ? thumbnail_dip(thumbnail->first, thumbnail->second)
                                  : std::pair<std::int32_t, std::int32_t>{0, 0};
  const double L = g.lines;
  g.thumbnail_rect.left = px(40, scale);
  g.thumbnail_rect.top = g.lines > 0 ? px(41 + 17 * L, scale) : px(40, scale);
  g.thumbnail_rect.right = g.thumbnail_rect.left + px(tw, scale);
  g.thumbnail_rect.bottom = g.thumbnail_rect.top + px(th, scale);
  double dip = g.lines > 0 ? 45 + 17 * L : 44;
  if (th > 0) dip += th + 8;
  if (!label_widths.empty()) dip += 36;
  g.height = px(dip, scale);
  g.close_rect = Rect{g.width - px(5, scale) - px(24, scale), px(5, scale), g.width - px(5, scale),
                      px(5, scale) + px(24, scale)};
  g.button_rects = button_rects(g.width, g.height, label_widths, scale);
  return g;
}

std::vector<Rect> button_rects(std::int32_t width, std::int32_t height,
                               const std::vector<std::int32_t>& label_widths, double scale) {
  std::vector<Rect> out;
  if (label_widths.empty()) return out;
  std::vector<std::int64_t> widths;
  std::int64_t sum = 0;
  for (std::int32_t w : label_widths) {
    widths.push_back(std::max<std::int64_t>(std::int64_t{w} + 2 * px(12, scale), px(64, scale)));
    sum += widths.back();
  }
  const std::int32_t bottom = height - px(12, scale);
  const std::int32_t top = bottom - px(26, scale);
  const std::int64_t n = static_cast<std::int64_t>(widths.size());
  std::int64_t x = std::max<std::int64_t>(
      width - (n - 1) * px(8, scale) - (sum + px(14, scale)), px(40, scale));
  for (std::int64_t w : widths) {
    out.push_back(Rect{saturate(static_cast<double>(x)), top, saturate(static_cast<double>(x + w)),
                       bottom});
    x += w + px(8, scale);
  }
  return out;
}

Rect scale_rect(Rect r, double k) {
  return Rect{round_sat(r.left * k), round_sat(r.top * k), round_sat(r.right * k),
              round_sat(r.bottom * k)};
}

std::vector<Rect> scale_rects(const std::vector<Rect>& rects, double k) {
  std::vector<Rect> out;
  for (const Rect& r : rects) out.push_back(scale_rect(r, k));
  return out;
}

bool is_top_corner(const std::string& corner) { return corner.starts_with("top"); }
bool is_left_corner(const std::string& corner) { return corner.ends_with("left"); }

StackLayout stack_layout(const StackGeometry& g, const std::vector<std::int32_t>& heights,
                         bool expanded, bool overflow_before, std::uint64_t offset_before) {
  StackLayout out;
  const std::uint64_t count = heights.size();
  const bool top = is_top_corner(g.corner);
  const double x0 = is_left_corner(g.corner) ? g.work.left + g.margin
                                             : g.work.right - (g.width + g.margin);
  const double y0 = top ? g.work.top + g.margin : g.work.bottom - g.margin;
  std::uint64_t tail = 0;
  if (!expanded) {
    const std::uint64_t full = std::max<std::uint64_t>(g.shown, 1);
    out.offset = count > full ? count - full : 0;
  } else if (count > 1) {
    const std::int64_t available =
        std::max<std::int64_t>(std::int64_t{g.work.bottom} - g.work.top - 2 * std::int64_t{g.margin}, 0);
    std::int64_t total = std::int64_t(count - 1) * g.gap;
    std::int32_t largest = 0;
    for (std::int32_t h : heights) {
      total += h;
      largest = std::max(largest, h);
    }
    if (total > available) {
      out.overflow = true;
      const std::int64_t step = std::int64_t{largest} + g.gap;
      std::uint64_t fit = count;
      if (step > 0) {
        const double k = std::floor(
            static_cast<double>(available + g.gap -
                                2 * (step + std::int64_t{g.peek} * static_cast<std::int64_t>(g.depth))) /
            static_cast<double>(step));
        fit = static_cast<std::uint64_t>(std::clamp(k, 1.0, static_cast<double>(count)));
      }
      out.hidden = count - fit;
      out.offset = overflow_before ? std::min(offset_before, out.hidden) : out.hidden;
      tail = out.hidden - out.offset;
    }
  }

  out.slots.resize(count);
  double a = 0;
  if (out.offset > 0) {
    double extent = 0;
    stack_slot(g, heights, 0, out.offset, out.offset - 1, true, 0, x0, y0, out.slots, extent);
    a = extent + g.gap;
  }
  for (std::uint64_t i = out.offset; i < count - tail; ++i) {
    StackSlot& slot = out.slots[i];
    const double h = heights[i];
    slot.x = x0;
    slot.width = g.width;
    slot.height = h;
    slot.y = top ? y0 + a : y0 - a - h;
    slot.opacity = 1;
    slot.scale = 1;
    slot.z = 60 + static_cast<std::int32_t>(i - out.offset);
    slot.collapsed = false;
    a += h + g.gap;
  }
  if (tail > 0) {
    double extent = 0;
    stack_slot(g, heights, count - tail, count, count - tail, false, a, x0, y0, out.slots, extent);
  }
  return out;
}

Rect slots_bounds(const std::vector<StackSlot>& slots) {
  Rect b;
  bool first = true;
  for (const StackSlot& s : slots) {
    Rect r;
    r.left = round_sat(s.x);
    r.top = round_sat(s.y);
    r.right = r.left + std::max(round_sat(s.width), 1);
    r.bottom = r.top + std::max(round_sat(s.height), 1);
    if (first) {
      b = r;
      first = false;
    } else {
      b.left = std::min(b.left, r.left);
      b.top = std::min(b.top, r.top);
      b.right = std::max(b.right, r.right);
      b.bottom = std::max(b.bottom, r.bottom);
    }
  }
  return b;
}

}  // namespace cardwick
