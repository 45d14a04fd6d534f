// Confetti: a burst of 150 flakes that shoots from a card toward the middle
// of its monitor, falls, tumbles and fades within 1.5 s; its random numbers,
// motion and drawing into a premultiplied 32-bit buffer. Coordinates are
// pixels relative to the monitor's top-left corner.
//
//   ConfettiBurst b = confetti_burst(card, monitor, scale, seed);
//   b.started = now;
//   rasterize_confetti(step_confetti(bursts, later), w, h, pixels);
//
// Thread-safety: pure functions on values; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "cards/engine/platform.h"
#include "common/clock.h"

namespace cardwick {

inline constexpr std::size_t kConfettiParticles = 150;
inline constexpr double kConfettiLife = 1.5;  // seconds

struct Particle {
  double x = 0, y = 0, vx = 0, vy = 0;
  double rotation = 0, spin = 0, wobble_phase = 0, wobble_rate = 0;
  double half_width = 0, half_height = 0;
  Colour colour = 0;
};

struct ConfettiBurst {
  std::vector<Particle> particles;
  double gravity = 0;
  tolvey::MonoTime started{};
};

struct ParticlePose {
  double x = 0, y = 0, half_width = 0, half_height = 0, rotation = 0, alpha = 0;
  Colour colour = 0;
};

// xorshift64*: uniform numbers in [0, 1).
class ConfettiRandom {
 public:
  explicit ConfettiRandom(std::uint64_t seed);
  double next();
  double range(double a, double b) { return a + next() * (b - a); }

 private:
  std::uint64_t s_;
};

// The direction of the burst: from the card's centre toward the monitor's,
// turned 0.35 rad toward the top of the screen.
double burst_angle(Rect card, Rect monitor);

ConfettiBurst confetti_burst(Rect card, Rect monitor, double scale, std::uint64_t seed);

ParticlePose particle_pose(const Particle& p, double gravity, double t);

// The poses of every running burst, oldest first.
std::vector<ParticlePose> step_confetti(const std::vector<ConfettiBurst>& bursts,
                                        tolvey::MonoTime now);

void drop_finished_bursts(std::vector<ConfettiBurst>& bursts, tolvey::MonoTime now);

// Clears the buffer and draws the flakes, premultiplied 0xAARRGGBB.
void rasterize_confetti(const std::vector<ParticlePose>& poses, int width, int height,
                        std::span<std::uint32_t> buffer);

// The seed from the wall clock: nanoseconds since 1970 (1 before it).
std::uint64_t confetti_seed(tolvey::WallTime now);

}  // namespace cardwick
