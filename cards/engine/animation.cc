#include "cards/engine/animation.h"

#include <algorithm>
#include <cmath>

namespace cardwick {
namespace {

double bezier(double t, double a, double b) {
  const double u = 1 - t;
  return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
}

double seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

double progress(double elapsed, std::chrono::nanoseconds duration) {
  if (duration.count() <= 0) return 1;
  return std::min(elapsed / seconds(duration), 1.0);
}

}  // namespace

double ease(const Easing& c, double p) {
  if (!(p > 0) || p >= 1) return p;
  double lo = 0, hi = 1, t = p;
  for (int i = 0; i < 40; ++i) {
    const double x = bezier(t, c.x1, c.x2);
    if (std::abs(x - p) < 0.0000001) break;
    if (x < p) lo = t;
    else hi = t;
    t = (lo + hi) / 2;
  }
  return bezier(t, c.y1, c.y2);
}

Pose animate_card(const CardAnimation& a, tolvey::MonoTime now) {
  const double elapsed = now > a.start ? seconds(now - a.start) : 0;
  const double pm = ease(a.motion_curve, progress(elapsed, a.move_duration));
  const double po = std::clamp(ease(a.opacity_curve, progress(elapsed, a.fade_duration)), 0.0, 1.0);
  Pose p;
  p.x = a.from.x + (a.to.x - a.from.x) * pm;
  p.y = a.from.y + (a.to.y - a.from.y) * pm;
  p.width = std::max(a.from.width + (a.to.width - a.from.width) * pm, 1.0);
  p.height = std::max(a.from.height + (a.to.height - a.from.height) * pm, 1.0);
  p.opacity = std::clamp(a.from.opacity + (a.to.opacity - a.from.opacity) * po, 0.0, 1.0);
  return p;
}

bool animation_finished(const CardAnimation& a, tolvey::MonoTime now) {
  const auto elapsed = now > a.start ? now - a.start : std::chrono::nanoseconds(0);
  return elapsed >= std::max(a.move_duration, a.fade_duration);
}

std::chrono::nanoseconds scale_duration(std::chrono::nanoseconds d, double factor) {
  return std::chrono::nanoseconds(
      static_cast<std::int64_t>(std::llround(static_cast<double>(d.count()) * factor)));
}

}  // namespace cardwick
