#include "cards/confetti/confetti.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace cardwick {
namespace {

using namespace std::chrono_literals;

const Rect kMonitor{0, 0, 1920, 1080};
const Rect kTopRight{1560, 20, 1900, 84};

TEST(Confetti, TheSameSeedGivesTheSameBurst) {
  const ConfettiBurst a = confetti_burst(kTopRight, kMonitor, 1.0, 42);
  const ConfettiBurst b = confetti_burst(kTopRight, kMonitor, 1.0, 42);
  ASSERT_EQ(a.particles.size(), 150u);
  for (std::size_t i = 0; i < a.particles.size(); ++i) {
    EXPECT_EQ(a.particles[i].x, b.particles[i].x);
    EXPECT_EQ(a.particles[i].vy, b.particles[i].vy);
    EXPECT_EQ(a.particles[i].spin, b.particles[i].spin);
  }
  EXPECT_NE(confetti_burst(kTopRight, kMonitor, 1.0, 43).particles[0].x, a.particles[0].x);
  EXPECT_EQ(a.particles[0].colour, 0xFF4CABFDu);
  EXPECT_EQ(a.particles[9].colour, 0xFFF5AE39u);  // index modulo 8
  EXPECT_DOUBLE_EQ(a.gravity, 0.4 * std::sqrt(1920.0 * 1920 + 1080 * 1080));
  for (const Particle& p : a.particles) {
    EXPECT_GE(p.half_width, 4.0);
    EXPECT_LT(p.half_width, 7.0);
    EXPECT_GE(p.half_height, p.half_width * 0.35);
    EXPECT_GE(p.x, 1730 - 340 * 0.45);
    EXPECT_LT(p.x, 1730 + 340 * 0.45);
  }
  // Scale makes the flakes bigger.
  EXPECT_DOUBLE_EQ(confetti_burst(kTopRight, kMonitor, 2.0, 42).particles[0].half_width,
                   2 * a.particles[0].half_width);
}

TEST(Confetti, TheGeneratorIsXorshiftStar) {
  ConfettiRandom r(1);
  std::uint64_t s = 0x9E3779B97F4A7C15ull | 1;
  s ^= s >> 12;
  s ^= s << 25;
  s ^= s >> 27;
  EXPECT_EQ(r.next(), static_cast<double>((s * 0x2545F4914F6CDD1Dull) >> 11) / 9007199254740992.0);
  for (int i = 0; i < 1000; ++i) {
    const double u = r.next();
    EXPECT_GE(u, 0.0);
    EXPECT_LT(u, 1.0);
  }
}

TEST(Confetti, BurstsAimAtTheMiddleTurnedUpward) {
  // Top-right: toward the lower left, turned 0.35 rad up (y grows downward).
  const double toward = std::atan2(540 - 52.0, 960 - 1730.0);
  EXPECT_NEAR(burst_angle(kTopRight, kMonitor), toward + 0.35, 1e-12);
  // Bottom-left: toward the upper right, turned further up.
  const Rect bottom_left{20, 1000, 360, 1060};
  EXPECT_NEAR(burst_angle(bottom_left, kMonitor), std::atan2(540 - 1030.0, 960 - 190.0) - 0.35, 1e-12);
  // A second monitor's coordinates are its own.
  EXPECT_NEAR(burst_angle(Rect{1920 + 1560, 20, 1920 + 1900, 84}, Rect{1920, 0, 3840, 1080}),
              toward + 0.35, 1e-12);
}

TEST(Confetti, FlightFadeAndTumble) {
  Particle p;
  p.x = 100;
  p.y = 100;
  p.vx = 160;
  p.vy = -160;
  p.half_width = 6;
  p.half_height = 3;
  p.wobble_rate = 0;
  p.wobble_phase = std::numbers::pi / 2;  // |cos| = 0: the floor of 15%
  const ParticlePose start = particle_pose(p, 800, 0);
  EXPECT_DOUBLE_EQ(start.x, 100);
  EXPECT_DOUBLE_EQ(start.alpha, 1);
  EXPECT_NEAR(start.half_width, 0.9, 1e-12);
  const ParticlePose later = particle_pose(p, 800, 1.0);
  const double share = (1 - std::exp(-1.6)) / 1.6;
  EXPECT_NEAR(later.x, 100 + 160 * share, 1e-9);
  EXPECT_NEAR(later.y, 100 + (-160 - 500) * share + 500, 1e-9);
  EXPECT_DOUBLE_EQ(particle_pose(p, 800, 1.05).alpha, 1.0);
  EXPECT_NEAR(particle_pose(p, 800, 1.275).alpha, 0.5, 1e-12);

  ConfettiBurst b = confetti_burst(kTopRight, kMonitor, 1.0, 7);
  b.started = tolvey::MonoTime{} + 10s;
  std::vector<ConfettiBurst> bursts{b, b};
  bursts[1].started += 500ms;
  EXPECT_EQ(step_confetti(bursts, b.started + 1s).size(), 300u);
  EXPECT_EQ(step_confetti(bursts, b.started + 1500ms).size(), 150u);
  drop_finished_bursts(bursts, b.started + 1500ms);
  EXPECT_EQ(bursts.size(), 1u);
  drop_finished_bursts(bursts, b.started + 2s);
  EXPECT_TRUE(bursts.empty());
}

TEST(Confetti, FlakesAreFilledQuadsPremultipliedAndOverwritten) {
  std::vector<std::uint32_t> buf(10 * 10, 0xDEADBEEF);
  ParticlePose a{4, 4, 2, 1, 0, 1.0, 0xFF4CABFD};
  ParticlePose half{5, 5, 1, 1, 0, 0.5, 0xFFFFFFFF};
  ParticlePose gone{1, 1, 5, 5, 0, 0.0, 0xFFFFFFFF};
  rasterize_confetti({a, half, gone}, 10, 10, buf);
  EXPECT_EQ(buf[0], 0u);                      // cleared; the faded flake draws nothing
  EXPECT_EQ(buf[3 * 10 + 2], 0xFF4CABFDu);    // rows 3 and 4, columns 2 to 5
  EXPECT_EQ(buf[4 * 10 + 2], 0xFF4CABFDu);
  EXPECT_EQ(buf[3 * 10 + 6], 0u);
  EXPECT_EQ(buf[2 * 10 + 3], 0u);
  EXPECT_EQ(buf[4 * 10 + 4], 0x80808080u);    // the later flake, alpha 128, premultiplied
  // Turned a quarter: the 4 × 2 flake stands upright, rows 2 to 5, columns 3 and 4.
  rasterize_confetti({ParticlePose{4, 4, 2, 1, std::numbers::pi / 2, 1.0, 0xFFFFFFFF}}, 10, 10, buf);
  EXPECT_EQ(buf[2 * 10 + 3], 0xFFFFFFFFu);
  EXPECT_EQ(buf[5 * 10 + 4], 0xFFFFFFFFu);
  EXPECT_EQ(buf[3 * 10 + 2], 0u);
  // Off the buffer: clipped, nothing breaks.
  rasterize_confetti({ParticlePose{-3, 12, 5, 5, 0.3, 1.0, 0xFFFFFFFF}}, 10, 10, buf);
  EXPECT_EQ(buf[9 * 10 + 0], 0xFFFFFFFFu);
  EXPECT_EQ(buf[0], 0u);
  EXPECT_EQ(buf[9 * 10 + 9], 0u);
}

TEST(Confetti, SeedFromTheWallClock) {
  EXPECT_EQ(confetti_seed(tolvey::WallTime{} + 2s + 5ns), 2'000'000'005u);
  EXPECT_EQ(confetti_seed(tolvey::WallTime{} - 1s), 1u);
}

}  // namespace
}  // namespace cardwick
