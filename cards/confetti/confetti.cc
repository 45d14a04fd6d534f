#include "cards/confetti/confetti.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace cardwick {
namespace {

constexpr Colour kColours[8] = {0xFF4CABFD, 0xFFF5AE39, 0xFFEA3C3F, 0xFF34C759,
                                0xFFAF52DE, 0xFFFFD60A, 0xFFFF6FAE, 0xFFFAFAFA};
constexpr double kDamping = 1.6;
constexpr double kFadeTime = 0.45;

double age(const ConfettiBurst& b, tolvey::MonoTime now) {
  return std::chrono::duration<double>(now - b.started).count();
}

}  // namespace

ConfettiRandom::ConfettiRandom(std::uint64_t seed) : s_((seed * 0x9E3779B97F4A7C15ull) | 1) {}

double ConfettiRandom::next() {
  s_ ^= s_ >> 12;
  s_ ^= s_ << 25;
  s_ ^= s_ >> 27;
  return static_cast<double>((s_ * 0x2545F4914F6CDD1Dull) >> 11) * 0x1.0p-53;
}

double burst_angle(Rect card, Rect monitor) {
  const double w = monitor.right - monitor.left, h = monitor.bottom - monitor.top;
  const double cx = (card.left + card.right) / 2.0 - monitor.left;
  const double cy = (card.top + card.bottom) / 2.0 - monitor.top;
  const double theta = std::atan2(h / 2 - cy, w / 2 - cx);
  return std::signbit(std::cos(theta)) ? theta + 0.35 : theta - 0.35;
}

ConfettiBurst confetti_burst(Rect card, Rect monitor, double scale, std::uint64_t seed) {
  const double w = monitor.right - monitor.left, h = monitor.bottom - monitor.top;
  const double diagonal = std::max(std::sqrt(w * w + h * h), 1.0);
  const double cx = (card.left + card.right) / 2.0 - monitor.left;
  const double cy = (card.top + card.bottom) / 2.0 - monitor.top;
  const double cw = card.right - card.left, ch = card.bottom - card.top;
  const double theta = burst_angle(card, monitor);
  ConfettiBurst b;
  b.gravity = 0.4 * diagonal;
  ConfettiRandom rng(seed);
  const double two_pi = 2 * std::numbers::pi;
  for (std::size_t i = 0; i < kConfettiParticles; ++i) {
    Particle p;
    const double angle = theta + rng.range(-1.2, 1.2);
    const double speed = diagonal * rng.range(0.45, 1.35);
    p.vx = speed * std::cos(angle);
    p.vy = speed * std::sin(angle);
    const double size = scale * rng.range(4, 7);
    p.half_width = size;
    p.x = cx + cw * rng.range(-0.45, 0.45);
    p.y = cy + ch * rng.range(-0.4, 0.4);
    p.rotation = rng.range(0, two_pi);
    p.spin = rng.range(-9, 9);
    p.wobble_phase = rng.range(0, two_pi);
    p.wobble_rate = rng.range(6, 16);
    p.half_height = size * rng.range(0.35, 0.6);
    p.colour = kColours[i % 8];
    b.particles.push_back(p);
  }
  return b;
}

ParticlePose particle_pose(const Particle& p, double gravity, double t) {
  const double k = kDamping;
  const double share = (1 - std::exp(-k * t)) / k;
  ParticlePose out;
  out.x = p.x + p.vx * share;
  out.y = p.y + (p.vy - gravity / k) * share + (gravity / k) * t;
  out.half_width = p.half_width * std::max(std::abs(std::cos(p.wobble_rate * t + p.wobble_phase)), 0.15);
  out.half_height = p.half_height;
  out.rotation = p.rotation + p.spin * t;
  out.alpha = std::min(1.0, (kConfettiLife - t) / kFadeTime);
  out.colour = p.colour;
  return out;
}

std::vector<ParticlePose> step_confetti(const std::vector<ConfettiBurst>& bursts,
                                        tolvey::MonoTime now) {
  std::vector<ParticlePose> poses;
  for (const ConfettiBurst& b : bursts) {
    const double t = std::max(age(b, now), 0.0);
    if (t >= kConfettiLife) continue;
    for (const Particle& p : b.particles) poses.push_back(particle_pose(p, b.gravity, t));
  }
  return poses;
}

void drop_finished_bursts(std::vector<ConfettiBurst>& bursts, tolvey::MonoTime now) {
  std::erase_if(bursts, [now](const ConfettiBurst& b) { return age(b, now) >= kConfettiLife; });
}

void rasterize_confetti(const std::vector<ParticlePose>& poses, int width, int height,
                        std::span<std::uint32_t> buffer) {
  std::fill(buffer.begin(), buffer.end(), 0u);
  if (width <= 0 || height <= 0 ||
      buffer.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    return;
  }
  for (const ParticlePose& p : poses) {
    if (!(p.alpha > 0)) continue;
    const double c = std::cos(p.rotation), s = std::sin(p.rotation);
    double xs[4], ys[4];
    const double local[4][2] = {{-p.half_width, -p.half_height}, {p.half_width, -p.half_height},
                                {p.half_width, p.half_height}, {-p.half_width, p.half_height}};
    for (int i = 0; i < 4; ++i) {
      xs[i] = p.x + local[i][0] * c - local[i][1] * s;
      ys[i] = p.y + local[i][0] * s + local[i][1] * c;
    }
    const double top = *std::min_element(ys, ys + 4), bottom = *std::max_element(ys, ys + 4);
    const int first = std::max(0, static_cast<int>(std::floor(top)));
    const int last = std::min(height, static_cast<int>(std::ceil(bottom)));
    const auto a = static_cast<std::uint32_t>(std::lround(std::min(p.alpha, 1.0) * 255));
    const std::uint32_t r = ((p.colour >> 16) & 0xFF) * a / 255, g = ((p.colour >> 8) & 0xFF) * a / 255,
                        b = (p.colour & 0xFF) * a / 255;
    const std::uint32_t value = a << 24 | r << 16 | g << 8 | b;
    for (int row = first; row < last; ++row) {
      const double y = row + 0.5;
      double left = 0, right = 0;
      bool crossed = false;
      for (int i = 0; i < 4; ++i) {
        const int j = (i + 1) % 4;
        if (ys[i] == ys[j] || y < std::min(ys[i], ys[j]) || y > std::max(ys[i], ys[j])) continue;
        const double x = xs[i] + (y - ys[i]) * (xs[j] - xs[i]) / (ys[j] - ys[i]);
        left = crossed ? std::min(left, x) : x;
        right = crossed ? std::max(right, x) : x;
        crossed = true;
      }
      if (!crossed) continue;
      const double from = std::max(std::floor(left + 0.5), 0.0);
      const double to = std::min(std::floor(right + 0.5), static_cast<double>(width));
      std::uint32_t* line = buffer.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
      for (auto x = static_cast<int>(from); x < static_cast<int>(to); ++x) line[x] = value;
    }
  }
}

std::uint64_t confetti_seed(tolvey::WallTime now) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  return ns < 0 ? 1 : static_cast<std::uint64_t>(ns);
}

}  // namespace cardwick
