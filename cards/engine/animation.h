// Card animation: a pose eased from one place and opacity to another, with
// the cubic-bezier curves of the style's motion.
//
// Thread-safety: pure functions on values; safe from any thread.
#pragma once

#include <chrono>

#include "cards/style/style.h"
#include "common/clock.h"

namespace cardwick {

struct Pose {
  double x = 0, y = 0, width = 0, height = 0, opacity = 0;
  bool operator==(const Pose&) const = default;
};

struct CardAnimation {
  Easing motion_curve;
  Easing opacity_curve;
  Pose from, to;
  tolvey::MonoTime start{};
  std::chrono::nanoseconds move_duration{0};
  std::chrono::nanoseconds fade_duration{0};
};

inline constexpr Easing kLinear{0, 0, 1, 1};

// The curve's y at the x = p; p itself outside (0, 1). May overshoot 1.
double ease(const Easing& curve, double p);

Pose animate_card(const CardAnimation& a, tolvey::MonoTime now);
bool animation_finished(const CardAnimation& a, tolvey::MonoTime now);

// A duration times a factor, rounded to whole nanoseconds.
std::chrono::nanoseconds scale_duration(std::chrono::nanoseconds d, double factor);

}  // namespace cardwick
