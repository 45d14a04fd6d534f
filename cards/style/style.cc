#include "cards/style/style.h"

#include <algorithm>
#include <cmath>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "common/utf8.h"

namespace cardwick {
namespace {

Colour rgb(std::uint32_t hex) { return 0xFF000000u | hex; }

int channel(Colour c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }

Colour mix(Colour a, Colour b, double t) {
  Colour out = 0xFF000000u;
  for (int shift : {16, 8, 0}) {
    const double ca = channel(a, shift), cb = channel(b, shift);
    const double v = std::clamp(std::round(ca + (cb - ca) * t), 0.0, 255.0);
    out |= static_cast<Colour>(v) << shift;
  }
  return out;
}

double linear(int c8) {
  const double c = c8 / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(Colour c) {
  return 0.2126 * linear(channel(c, 16)) + 0.7152 * linear(channel(c, 8)) +
         0.0722 * linear(channel(c, 0));
}

bool unset(Colour c) { return (c >> 24) == 0; }

bool all_unset(const Palette& p) { return p == Palette{}; }

void default_if(double& v, double def, bool keep) {
  if (!keep) v = def;
}

}  // namespace

Palette light_default_palette() {
  Palette p;
  p.info = rgb(0x2563eb), p.success = rgb(0x15803d), p.warn = rgb(0xc2620a), p.error = rgb(0xef4444);
  p.background = rgb(0xffffff), p.foreground = rgb(0x0f172a), p.muted = rgb(0x64748b),
  p.border = rgb(0xcbd5e1);
  return p;
}

Palette dark_default_palette() {
  Palette p;
  p.info = rgb(0x4cabfd), p.success = rgb(0x54c57a), p.warn = rgb(0xf5ae39), p.error = rgb(0xea3c3f);
  p.background = rgb(0x111213), p.foreground = rgb(0xfafafa), p.muted = rgb(0x9ea1a7),
  p.border = rgb(0x2c2e31);
  p.faint = rgb(0x5c5f66), p.hover = rgb(0x26292e), p.button = rgb(0x202225),
  p.primary = rgb(0x4cabfd), p.primary_hover = rgb(0x6fbcff), p.on_primary = rgb(0x060a13),
  p.glass_tint = rgb(0x111213);
  return p;
}

Palette resolve_palette(Palette p) {
  const Palette dark = dark_default_palette();
  if (all_unset(p)) return dark;
  for (auto field : {&Palette::info, &Palette::success, &Palette::warn, &Palette::error,
                     &Palette::background, &Palette::foreground, &Palette::muted,
                     &Palette::border}) {
    if (unset(p.*field)) p.*field = dark.*field;
  }
  if (unset(p.faint)) p.faint = mix(p.muted, p.background, 0.4);
  if (unset(p.hover)) p.hover = mix(p.background, p.foreground, 0.08);
  if (unset(p.button)) p.button = mix(p.background, p.foreground, 0.05);
  if (unset(p.primary)) p.primary = p.info;
  if (unset(p.primary_hover)) p.primary_hover = mix(p.primary, p.foreground, 0.15);
  if (unset(p.on_primary)) {
    p.on_primary = contrast_ratio(p.foreground, p.primary) > contrast_ratio(p.background, p.primary)
                       ? p.foreground
                       : p.background;
  }
  if (unset(p.glass_tint)) p.glass_tint = p.background;
  return p;
}

double contrast_ratio(Colour a, Colour b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Style default_style() {
  Style s;
  s.light = light_default_palette();
  return s;
}

Motion clamp_motion(Motion m) {
  const Motion d;
  if (m.shown == 0) m.shown = 1;
  if (m.max_cards == 0) m.max_cards = 1;
  m.stack_depth = std::min<std::uint64_t>(m.stack_depth, 8);
  for (auto f : {&Motion::stack_peek, &Motion::drag_threshold, &Motion::swipe_distance,
                 &Motion::swipe_speed, &Motion::enter_offset, &Motion::exit_offset,
                 &Motion::fling_offset}) {
    default_if(m.*f, d.*f, std::isfinite(m.*f) && !(m.*f < 0));
  }
  default_if(m.swipe_fade_distance, d.swipe_fade_distance,
             std::isfinite(m.swipe_fade_distance) && m.swipe_fade_distance > 0);
  default_if(m.drag_step, d.drag_step, std::isfinite(m.drag_step) && m.drag_step > 0);
  for (auto f : {&Motion::stack_shrink, &Motion::stack_fade, &Motion::swipe_min_alpha,
                 &Motion::drag_resistance, &Motion::exit_time_factor, &Motion::enter_scale}) {
    m.*f = std::isfinite(m.*f) ? std::clamp(m.*f, 0.0, 1.0) : d.*f;
  }
  for (auto [curve, def] : {std::pair{&m.move_curve, d.move_curve},
                            std::pair{&m.fade_curve, d.fade_curve}}) {
    Easing& e = *curve;
    if (!std::isfinite(e.x1) || !std::isfinite(e.y1) || !std::isfinite(e.x2) ||
        !std::isfinite(e.y2)) {
      e = def;
    }
    e.x1 = std::clamp(e.x1, 0.0, 1.0);
    e.x2 = std::clamp(e.x2, 0.0, 1.0);
  }
  return m;
}

Style apply_style(Style s) {
  const std::string_view trimmed = tolvey::trim_white_space(s.app_name);
  s.app_name = trimmed.empty() ? "Toast" : std::string(trimmed);
  if (s.class_name.empty()) s.class_name = sanitize_app_name(s.app_name);
  if (all_unset(s.light)) s.light = light_default_palette();
  s.light = resolve_palette(s.light);
  s.dark = resolve_palette(s.dark);
  if (std::isnan(s.corner_radius) || s.corner_radius < 0) s.corner_radius = 0;
  if (s.corner_radius > 24) s.corner_radius = 24;
  if (!(s.glass > 0 && s.glass < 1)) s.glass = 1.0;
  s.motion = clamp_motion(s.motion);
  return s;
}

std::string sanitize_app_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += c;
  }
  if (!out.ends_with("Toast")) out += "Toast";
  return out;
}

std::string message_prefix(std::string_view app_name) {
  std::string lower;
  icu::UnicodeString::fromUTF8(icu::StringPiece(app_name.data(),
                                                static_cast<int32_t>(app_name.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lower);
  return lower == "toast" ? "toast: " : lower + ": toast: ";
}

bool is_corner_name(std::string_view name) {
  return name == "top-right" || name == "bottom-right" || name == "top-left" ||
         name == "bottom-left";
}

Options default_options() { return Options{}; }

Options normalize_options(Options o) {
  if (std::isnan(o.volume)) o.volume = 0.6;
  o.volume = std::clamp(o.volume, 0.0, 1.0);
  if (!is_corner_name(o.corner)) o.corner = "top-right";
  return o;
}

}  // namespace cardwick
