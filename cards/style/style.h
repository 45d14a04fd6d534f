// The card program's look (`Style`, set by configure) and behaviour
// (`Options`, set by set_options), with their defaults and normalisation.
//
// Thread-safety: plain values and pure functions; safe from any thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace cardwick {

// 0xAARRGGBB; alpha 0 marks an unset palette slot.
using Colour = std::uint32_t;

struct Palette {
  Colour info = 0, success = 0, warn = 0, error = 0;
  Colour background = 0, foreground = 0, muted = 0, border = 0;
  // Derived from the eight above unless set.
  Colour faint = 0, hover = 0, button = 0, primary = 0, primary_hover = 0, on_primary = 0,
         glass_tint = 0;
  bool operator==(const Palette&) const = default;
};

Palette light_default_palette();
Palette dark_default_palette();

// A cubic-bezier curve from (0,0) to (1,1).
struct Easing {
  double x1 = 0, y1 = 0, x2 = 1, y2 = 1;
  bool operator==(const Easing&) const = default;
};

struct Motion {
  Easing move_curve{0.2, 0.9, 0.25, 1.15};
  Easing fade_curve{0.2, 0.8, 0.2, 1.0};
  std::uint64_t shown = 3;
  std::uint64_t max_cards = 5;
  double stack_peek = 12.0;
  std::uint64_t stack_depth = 2;
  double stack_shrink = 0.05;
  double stack_fade = 0.22;
  double drag_threshold = 12.0;
  double swipe_distance = 110.0;
  double swipe_speed = 0.6;
  double swipe_fade_distance = 260.0;
  double swipe_min_alpha = 0.2;
  double drag_step = 44.0;
  double drag_resistance = 0.15;
  double exit_time_factor = 0.8;
  double enter_offset = 60.0;
  double enter_scale = 0.96;
  double exit_offset = 40.0;
  double fling_offset = 420.0;
  std::chrono::nanoseconds wheel_interval = std::chrono::milliseconds(90);
  std::chrono::nanoseconds expand_hold = std::chrono::milliseconds(1200);
  std::chrono::nanoseconds motion_time = std::chrono::milliseconds(420);
  bool operator==(const Motion&) const = default;
};

enum class Scheme : std::uint8_t { light = 0, dark = 1, system = 2 };

struct Style {
  std::string app_name = "Toast";
  std::string class_name;  // derived from app_name when empty
  Motion motion;
  double corner_radius = 0.0;
  double glass = 1.0;  // 1.0: no glass
  Palette light = light_default_palette();
  Palette dark = dark_default_palette();
  bool capture_exclude = true;
  bool stripe = true;
  Scheme scheme = Scheme::dark;
  bool operator==(const Style&) const = default;
};

struct Options {
  std::string corner = "top-right";
  double volume = 0.6;
  bool enabled = true;
  bool sound = true;
  bool confetti = false;
  bool operator==(const Options&) const = default;
};

Style default_style();
Style apply_style(Style style);
Motion clamp_motion(Motion motion);
Palette resolve_palette(Palette palette);
double contrast_ratio(Colour a, Colour b);
std::string sanitize_app_name(std::string_view name);
// "toast: " for the default name, otherwise "<lower-cased name>: toast: ".
std::string message_prefix(std::string_view app_name);
Options default_options();
Options normalize_options(Options options);

// The four corner names, in the order the messages list them.
bool is_corner_name(std::string_view name);

}  // namespace cardwick
