// The open stack over time and under the pointer: the frame tick, hover,
// presses and their activations, swipes, vertical drags and the wheel.
#include <algorithm>
#include <cmath>

#include "cards/engine/engine.h"

namespace cardwick {
namespace {

bool inside(const Rect& b, Point p) {
  return p.x >= b.left && p.x < b.right && p.y >= b.top && p.y < b.bottom;
}

double millis(std::chrono::nanoseconds d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// A held card goes back to its slot.
void let_go(Card& card, const Motion& m, MonoTime now) {
  card.held = false;
  start_move(card, animate_card(card.animation, now),
             Pose{card.target.x, card.target.y, card.target.width, card.target.height,
                  card.target.opacity},
             m, now);
}

// A held card shown still at `pose`.
void hold_at(Card& card, Pose pose, MonoTime now) {
  card.held = true;
  card.animation.motion_curve = kLinear;
  card.animation.opacity_curve = kLinear;
  card.animation.from = pose;
  card.animation.to = pose;
  card.animation.start = now;
  card.animation.move_duration = std::chrono::nanoseconds(0);
  card.animation.fade_duration = std::chrono::nanoseconds(0);
}

}  // namespace

void Engine::collapse_now(MonoTime now) {
  StackState& s = stack_;
  s.collapse_at.reset();
  s.hold_until.reset();
  if (s.expanded) {
    s.expanded = false;
    s.overflow = false;
    engine_order(s, now);
  }
}

void Engine::collapse_when_due(MonoTime now) {
  StackState& s = stack_;
  if (s.hold_until && *s.hold_until > now) {
    s.collapse_at = s.hold_until;
    return;
  }
  collapse_now(now);
}

void Engine::tick(Platform& platform, MonoTime now) {
  std::lock_guard lock(stack_mu_);
  StackState& s = stack_;
  if (s.expanded && !s.press) {
    if (std::optional<Point> p = platform.cursor_pos()) {
      if (inside(s.bounds, *p)) {
        s.collapse_at.reset();
      } else if (!s.collapse_at) {
        if (s.hovered != 0) {
          auto it = s.cards.find(s.hovered);
          if (it != s.cards.end()) {
            it->second.hovered = false;
            it->second.hover_part = HitPart{};
            if (it->second.styled) platform.apply_window_style(card_view(it->second));
          }
          s.hovered = 0;
        }
        if (s.hold_until && *s.hold_until > now) s.collapse_at = s.hold_until;
        else collapse_now(now);
      }
    }
  }
  if (s.collapse_at && now >= *s.collapse_at) collapse_now(now);
  engine_arrange(s, platform, now);
}

void Engine::drag(Point p, MonoTime now) {
  StackState& s = stack_;
  Press& press = *s.press;
  if (p.x == press.last.x && p.y == press.last.y) return;
  Card& card = s.cards.at(press.seq);
  press.velocity =
      (p.x - press.last.x) / std::max(millis(now - press.sample), 1.0);
  const double dx = p.x - press.press.x, dy = p.y - press.press.y;
  if (press.mode == DragMode::undecided &&
      std::max(std::abs(dx), std::abs(dy)) > s.motion.drag_threshold * s.scale) {
    if (std::abs(dx) >= std::abs(dy)) press.mode = DragMode::swipe;
    else if (s.expanded && s.overflow && s.hidden > 0) press.mode = DragMode::scroll;
    else press.mode = DragMode::resist;
  }
  press.sample = now;
  press.last = p;
  const StackSlot& t = card.target;
  switch (press.mode) {
    case DragMode::undecided:
    case DragMode::swipe: {
      const double fade = std::max(
          1 - std::abs(dx) / (s.motion.swipe_fade_distance * s.scale), s.motion.swipe_min_alpha);
      hold_at(card, Pose{t.x + dx, t.y, t.width, t.height, t.opacity * fade}, now);
      break;
    }
    case DragMode::resist:
      hold_at(card, Pose{t.x, t.y + s.motion.drag_resistance * dy, t.width, t.height, t.opacity},
              now);
      break;
    case DragMode::scroll: {
      if (card.held) let_go(card, s.motion, now);
      const auto steps = static_cast<std::int32_t>(std::trunc(dy / (s.motion.drag_step * s.scale)));
      if (steps == press.steps) break;
      const std::int64_t d = is_top_corner(s.corner) ? -1 : 1;
      const std::int64_t base = static_cast<std::int64_t>(s.overflow ? s.offset : s.hidden);
      const std::int64_t offset = std::clamp<std::int64_t>(
          base + (steps - press.steps) * d, 0, static_cast<std::int64_t>(s.hidden));
      s.offset = static_cast<std::uint64_t>(offset);
      s.overflow = true;
      press.steps = steps;
      engine_order(s, now);
      break;
    }
  }
}

bool Engine::pointer(Platform& platform, std::uint64_t seq, PointerKind kind, std::int32_t x,
                     std::int32_t y, MonoTime now) {
  struct Act {
    Activation kind;
    std::size_t index;
  };
  std::optional<Act> act;
  {
    std::lock_guard lock(stack_mu_);
    StackState& s = stack_;
    auto it = s.cards.find(seq);
    if (it == s.cards.end()) return false;
    Card& card = it->second;
    if (card.leaving) {
      if (kind == PointerKind::leave && s.hovered == seq) s.hovered = 0;
      return false;
    }
    const Point origin = card.moved ? Point{card.moved->left, card.moved->top} : Point{};
    const Point sp{origin.x + x, origin.y + y};
    const bool pressed = s.press && s.press->seq == seq;
    const bool was_hovered = card.hovered;
    std::uint64_t hovered = s.hovered;
    bool fling = false;
    double direction = 1;
    const bool collapsed = card.target.collapsed;
    switch (kind) {
      case PointerKind::move:
        if (pressed || inside(s.bounds, sp)) {
          s.collapse_at.reset();
          if (!s.expanded) {
            s.expanded = true;
            s.overflow = false;
            engine_order(s, now);
          }
          // Decided after the stack opened: the card may have left its pile.
          if (pressed) drag(sp, now);
          else card.hover_part = card.target.collapsed
                                     ? HitPart{}
                                     : hit_test(x, y, card.geometry.close_rect,
                                                card.geometry.button_rects);
          hovered = seq;
        } else if (s.hovered == seq) {
          card.hover_part = HitPart{};
          hovered = 0;
        }
        break;
      case PointerKind::leave:
        if (pressed) break;
        card.hover_part = HitPart{};
        card.press_part = HitPart{};
        if (s.hovered != 0 && s.hovered != seq) break;
        if (std::optional<Point> p = platform.cursor_pos(); !p || !inside(s.bounds, *p)) {
          collapse_when_due(now);
        }
        hovered = 0;
        break;
      case PointerKind::press:
        if (collapsed) {
          card.press_part = HitPart{};
          break;
        }
        card.press_part = hit_test(x, y, card.geometry.close_rect, card.geometry.button_rects);
        if (card.press_part.kind == HitPart::Kind::body) {
          s.press = Press{seq, sp, sp, now, 0, 0, DragMode::undecided};
        }
        break;
      case PointerKind::release: {
        bool dragged = false;
        if (pressed) {
          const Press p = *s.press;
          s.press.reset();
          const double moved = sp.x - p.press.x;
          if (p.mode == DragMode::swipe &&
              (std::abs(moved) > s.motion.swipe_distance * s.scale ||
               std::abs(p.velocity) > s.motion.swipe_speed * s.scale)) {
            fling = true;
            const double toward = moved != 0 ? moved : p.velocity;
            direction = toward < 0 ? -1 : 1;
          } else {
            if (card.held) let_go(card, s.motion, now);
            dragged = p.mode != DragMode::undecided;
          }
        }
        if (!fling && !dragged && x >= 0 && x < card.geometry.width && y >= 0 &&
            y < card.geometry.height && !collapsed) {
          const HitPart hit = hit_test(x, y, card.geometry.close_rect, card.geometry.button_rects);
          if (hit == card.press_part && card.press_part.kind != HitPart::Kind::none) {
            if (hit.kind == HitPart::Kind::close) act = Act{Activation::dismiss, 0};
            else if (hit.kind == HitPart::Kind::body) act = Act{Activation::click, 0};
            else act = Act{Activation::button, hit.index};
          }
        }
        card.press_part = HitPart{};
        if (fling) {
          start_leave(card, true, direction, s.corner, s.scale, s.motion, now);
          std::erase(s.order, seq);
          if (s.expanded) s.hold_until = now + s.motion.expand_hold;
          engine_order(s, now);
          act = Act{Activation::dismiss, 0};
        }
        if (pressed && !inside(s.bounds, sp)) {
          hovered = 0;
          collapse_when_due(now);
        }
        break;
      }
      case PointerKind::secondary_release:
        if (!collapsed) act = Act{Activation::dismiss, 0};
        break;
      case PointerKind::capture_lost:
        if (pressed) {
          s.press.reset();
          if (card.held) let_go(card, s.motion, now);
        }
        card.press_part = HitPart{};
        break;
    }
    if (!card.leaving) {
      card.hovered = hovered == seq;
      if ((card.hovered != was_hovered || kind == PointerKind::move ||
           kind == PointerKind::leave) &&
          card.styled) {
        platform.apply_window_style(card_view(card));
      }
    }
    s.hovered = hovered;
    engine_arrange(s, platform, now);
  }
  if (!act) return false;
  return notes_activate(seq, act->kind, act->index);
}

bool Engine::wheel(Platform& platform, bool down, MonoTime now) {
  std::lock_guard lock(stack_mu_);
  StackState& s = stack_;
  if (!s.overflow || !s.expanded || s.hidden == 0 || s.press) return false;
  if (s.last_wheel_step && now - *s.last_wheel_step < s.motion.wheel_interval) return false;
  s.last_wheel_step = now;
  const bool top = is_top_corner(s.corner);
  const std::int64_t step = top ? (down ? 1 : -1) : (down ? -1 : 1);
  const auto offset = static_cast<std::uint64_t>(std::clamp<std::int64_t>(
      static_cast<std::int64_t>(s.offset) + step, 0, static_cast<std::int64_t>(s.hidden)));
  if (offset == s.offset) return false;
  s.overflow = true;
  s.offset = offset;
  engine_order(s, now);
  engine_arrange(s, platform, now);
  return true;
}

}  // namespace cardwick
