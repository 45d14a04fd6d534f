#include "cards/engine/animation.h"

#include <gtest/gtest.h>

namespace cardwick {
namespace {

using namespace std::chrono_literals;

TEST(Ease, EndsAndLinearAndOvershoot) {
  const Easing move = Motion{}.move_curve;
  EXPECT_EQ(ease(move, 0), 0);
  EXPECT_EQ(ease(move, 1), 1);
  EXPECT_EQ(ease(move, -0.5), -0.5);
  EXPECT_NEAR(ease(kLinear, 0.3), 0.3, 1e-6);
  double top = 0;
  for (int i = 1; i < 100; ++i) top = std::max(top, ease(move, i / 100.0));
  EXPECT_GT(top, 1.0);  // the default move curve overshoots
}

TEST(AnimateCard, InterpolatesClampsAndFinishes) {
  CardAnimation a;
  a.motion_curve = kLinear;
  a.opacity_curve = kLinear;
  a.from = Pose{0, 0, 0, 100, 0};
  a.to = Pose{100, 50, 200, 100, 1};
  a.start = tolvey::MonoTime{} + 10s;
  a.move_duration = 400ms;
  a.fade_duration = 200ms;
  Pose p = animate_card(a, a.start + 100ms);
  EXPECT_NEAR(p.x, 25, 1e-4);
  EXPECT_NEAR(p.opacity, 0.5, 1e-5);
  EXPECT_EQ(animate_card(a, a.start - 1s).width, 1.0);  // earlier than start: the from pose, at least 1
  EXPECT_FALSE(animation_finished(a, a.start + 399ms));
  EXPECT_TRUE(animation_finished(a, a.start + 400ms));
  EXPECT_EQ(animate_card(a, a.start + 1s), a.to);
  EXPECT_EQ(scale_duration(420ms, 0.7), 294ms);
}

}  // namespace
}  // namespace cardwick
