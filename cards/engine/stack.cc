// Placing the ordered cards in their slots and bringing the windows to the
// cards' animated poses.
#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include "cards/engine/engine.h"

namespace cardwick {
namespace {

Pose slot_pose(const StackSlot& s) { return Pose{s.x, s.y, s.width, s.height, s.opacity}; }

double side_sign(const std::string& corner) { return is_left_corner(corner) ? -1.0 : 1.0; }

// A smaller copy of `p` (× enter_scale), centred, moved `offset` pixels
// toward the screen's edge; the edge away from the corner stays.
Pose shrunk_and_moved(const Pose& p, const std::string& corner, double factor, double offset) {
  Pose out = p;
  out.width = p.width * factor;
  out.height = p.height * factor;
  out.x = p.x + (p.width - out.width) / 2 + offset;
  out.y = is_top_corner(corner) ? p.y + p.height - out.height : p.y;
  out.opacity = 0;
  return out;
}

}  // namespace

void start_move(Card& card, Pose from, Pose to, const Motion& m, MonoTime now) {
  card.animation.motion_curve = m.move_curve;
  card.animation.opacity_curve = m.fade_curve;
  card.animation.from = from;
  card.animation.to = to;
  card.animation.start = now;
  card.animation.move_duration = m.motion_time;
  card.animation.fade_duration = scale_duration(m.motion_time, 0.7);
}

HitPart hit_test(std::int32_t x, std::int32_t y, const Rect& close, const std::vector<Rect>& buttons) {
  auto holds = [x, y](const Rect& r) {
    return r.left <= x && x < r.right && r.top <= y && y < r.bottom;
  };
  if (holds(close)) return HitPart{HitPart::Kind::close, 0};
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (holds(buttons[i])) return HitPart{HitPart::Kind::button, i};
  }
  return HitPart{HitPart::Kind::body, 0};
}

void start_leave(Card& card, bool fling, double direction, const std::string& corner,
                 double scale, const Motion& m, MonoTime now) {
  const Pose from = animate_card(card.animation, now);
  Pose to;
  if (fling) {
    to = from;
    to.x += m.fling_offset * scale * direction;
    to.opacity = 0;
  } else {
    to = shrunk_and_moved(from, corner, m.enter_scale, m.exit_offset * scale * side_sign(corner));
  }
  const auto duration = scale_duration(m.motion_time, m.exit_time_factor);
  card.animation.motion_curve = m.fade_curve;
  card.animation.opacity_curve = kLinear;
  card.animation.from = from;
  card.animation.to = to;
  card.animation.start = now;
  card.animation.move_duration = duration;
  card.animation.fade_duration = scale_duration(duration, 0.75);
  card.leaving = true;
  card.is_new = false;
  card.held = false;
  card.hover_part = HitPart{};
  card.press_part = HitPart{};
}

void engine_order(StackState& s, MonoTime now) {
  std::vector<std::int32_t> heights;
  for (std::uint64_t seq : s.order) heights.push_back(s.cards.at(seq).geometry.height);
  StackGeometry g;
  g.corner = s.corner;
  g.work = s.work_area;
  g.shown = s.motion.shown;
  g.depth = s.motion.stack_depth;
  g.shrink = s.motion.stack_shrink;
  g.fade = s.motion.stack_fade;
  g.width = px(340, s.scale);
  g.gap = px(8, s.scale);
  g.margin = px(20, s.scale);
  g.peek = px(s.motion.stack_peek, s.scale);
  StackLayout layout = stack_layout(g, heights, s.expanded, s.overflow, s.offset);
  s.overflow = layout.overflow;
  s.offset = layout.offset;
  s.hidden = layout.hidden;
  s.bounds = slots_bounds(layout.slots);
  for (std::size_t i = 0; i < s.order.size(); ++i) {
    Card& card = s.cards.at(s.order[i]);
    card.target = layout.slots[i];
    if (card.held) continue;
    const Pose to = slot_pose(card.target);
    if (card.is_new) {
      const double offset = s.motion.enter_offset * s.scale * side_sign(s.corner);
      start_move(card, shrunk_and_moved(to, s.corner, s.motion.enter_scale, offset), to, s.motion,
                 now);
      card.is_new = false;
    } else if (!(card.animation.to == to)) {
      start_move(card, animate_card(card.animation, now), to, s.motion, now);
    }
  }
}

CardView card_view(const Card& card) {
  CardView v;
  const CardGeometry& g = card.geometry;
  v.width = card.styled ? card.styled_width : g.width;
  v.height = card.styled ? card.styled_height : g.height;
  const double k = g.width < 1 ? 1.0 : static_cast<double>(v.width) / g.width;
  if (v.width != g.width) {
    v.thumbnail_rect = scale_rect(g.thumbnail_rect, k);
    v.close_rect = scale_rect(g.close_rect, k);
    v.button_areas = scale_rects(g.button_rects, k);
  } else {
    v.thumbnail_rect = g.thumbnail_rect;
    v.close_rect = g.close_rect;
    v.button_areas = g.button_rects;
  }
  v.text_scale = card.measured_scale.value_or(1.0) * k;
  v.radius = g.radius;
  if (card.style.glass > 0 && card.style.glass < 1) v.glass = card.style.glass;
  v.hover_part = card.hover_part;
  v.title = card.content.title;
  v.body = card.content.body;
  v.labels = card.content.labels;
  v.seq = card.content.seq;
  v.lines = g.lines;
  v.thumbnail = card.content.thumbnail;
  v.palette = card.dark ? card.style.dark : card.style.light;
  v.dark = card.dark;
  v.stripe = card.style.stripe;
  v.hovered = card.hovered;
  v.clickable = card.content.clickable;
  v.collapsed = card.styled ? card.styled_collapsed : card.target.collapsed;
  v.kind = card.content.kind;
  return v;
}

void engine_arrange(StackState& s, Platform& platform, MonoTime now) {
  std::vector<std::uint64_t> destroy;
  bool animating = false;
  for (auto& [seq, card] : s.cards) {
    const Pose pose = s.reduce_motion ? card.animation.to : animate_card(card.animation, now);
    const bool finished = s.reduce_motion || animation_finished(card.animation, now);
    if (finished && card.leaving) {
      if (!card.seen) {
        destroy.push_back(seq);
      } else if (card.shown && card.alpha != 0) {
        card.alpha = 0;
        platform.set_alpha(seq, 0);
      }
      continue;
    }
    if (!finished) animating = true;
    Rect r;
    r.left = round_sat(pose.x);
    r.top = round_sat(pose.y);
    const std::int32_t w = std::max(round_sat(pose.width), 1);
    const std::int32_t h = std::max(round_sat(pose.height), 1);
    r.right = r.left + w;
    r.bottom = r.top + h;
    if (!card.styled || card.styled_width != w || card.styled_height != h ||
        card.styled_collapsed != card.target.collapsed) {
      card.styled = true;
      card.styled_width = w;
      card.styled_height = h;
      card.styled_collapsed = card.target.collapsed;
      platform.apply_window_style(card_view(card));
    }
    if (!(card.shown && card.moved == r)) {
      platform.move_window(seq, r.left, r.top, w, h);
      card.moved = r;
    }
    const auto alpha = static_cast<std::uint8_t>(
        std::clamp(round_sat(pose.opacity * 245), std::int32_t{0}, std::int32_t{255}));
    if (!(card.shown && card.alpha == alpha)) {
      card.alpha = alpha;
      platform.set_alpha(seq, alpha);
    }
    if (!card.shown) {
      card.shown = true;
      platform.show_window(seq);
      s.z_dirty = true;
    }
  }
  for (std::uint64_t seq : destroy) {
    s.cards.erase(seq);
    if (s.hovered == seq) s.hovered = 0;
    platform.destroy_card_window(seq);
  }

  using Key = std::tuple<std::int64_t, std::size_t, std::uint64_t>;
  std::vector<Key> keys;
  for (const auto& [seq, card] : s.cards) {
    if (!card.shown) continue;
    std::int64_t key = card.target.z;
    if (card.leaving) key = std::numeric_limits<std::int32_t>::max();
    else if (card.held) key = std::int64_t{std::numeric_limits<std::int32_t>::max()} - 1;
    const auto at = std::find(s.order.begin(), s.order.end(), seq);
    const std::size_t index = at == s.order.end() ? std::numeric_limits<std::size_t>::max()
                                                  : static_cast<std::size_t>(at - s.order.begin());
    keys.emplace_back(key, index, seq);
  }
  std::sort(keys.begin(), keys.end());
  std::vector<std::uint64_t> z;
  for (const Key& k : keys) z.push_back(std::get<2>(k));
  if (s.z_dirty || z != s.topmost) {
    if (!z.empty()) platform.keep_topmost(z);
    s.topmost = std::move(z);
    s.z_dirty = false;
  }

  const bool wanted = s.expanded || animating || s.collapse_at.has_value();
  if (wanted != s.frame_timer_on) {
    platform.frame_timer(wanted);
    s.frame_timer_on = wanted;
  }
  if (s.expanded != s.wheel_hook_on) {
    platform.wheel_hook(s.expanded);
    s.wheel_hook_on = s.expanded;
  }
}

}  // namespace cardwick
