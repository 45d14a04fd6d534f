#include "cards/style/style.h"

#include <gtest/gtest.h>

#include <cmath>

namespace cardwick {
namespace {

TEST(Palette, LightDefaultResolvesToTheGivenDerivedColours) {
  const Palette p = resolve_palette(light_default_palette());
  EXPECT_EQ(p.faint, 0xFFA2ACB9u);
  EXPECT_EQ(p.hover, 0xFFECECEEu);
  EXPECT_EQ(p.button, 0xFFF3F3F4u);
  EXPECT_EQ(p.primary, 0xFF2563EBu);
  EXPECT_EQ(p.primary_hover, 0xFF2258CEu);
  EXPECT_EQ(p.on_primary, 0xFFFFFFFFu);
  EXPECT_EQ(p.glass_tint, 0xFFFFFFFFu);
}

TEST(Palette, AllUnsetBecomesTheDarkDefault) {
  EXPECT_EQ(resolve_palette(Palette{}), dark_default_palette());
  Palette only_bg;
  only_bg.background = 0xFF000000;
  const Palette p = resolve_palette(only_bg);
  EXPECT_EQ(p.foreground, dark_default_palette().foreground);  // unset base colours: dark defaults
  EXPECT_EQ(p.glass_tint, 0xFF000000u);
}

TEST(Palette, ContrastRatioRange) {
  EXPECT_NEAR(contrast_ratio(0xFF000000, 0xFFFFFFFF), 21.0, 1e-9);
  EXPECT_NEAR(contrast_ratio(0xFF777777, 0xFF777777), 1.0, 1e-9);
}

TEST(Style, Normalisation) {
  Style s = default_style();
  s.app_name = "   ";
  s.motion.shown = 0;
  s.motion.max_cards = 0;
  s.motion.stack_depth = 20;
  s.motion.stack_peek = -1;
  s.motion.drag_step = 0;
  s.motion.swipe_fade_distance = -0.0;
  s.motion.stack_fade = 3;
  s.motion.enter_scale = NAN;
  s.motion.move_curve = {NAN, 0, 2, 5};
  s.motion.fade_curve = {-1, -2, 2, 5};
  s.light = Palette{};
  const Style n = apply_style(s);
  EXPECT_EQ(n.app_name, "Toast");
  EXPECT_EQ(n.class_name, "Toast");
  EXPECT_EQ(n.motion.shown, 1u);
  EXPECT_EQ(n.motion.max_cards, 1u);
  EXPECT_EQ(n.motion.stack_depth, 8u);
  EXPECT_EQ(n.motion.stack_peek, 12.0);
  EXPECT_EQ(n.motion.drag_step, 44.0);
  EXPECT_EQ(n.motion.swipe_fade_distance, 260.0);
  EXPECT_EQ(n.motion.stack_fade, 1.0);
  EXPECT_EQ(n.motion.enter_scale, 0.96);
  EXPECT_EQ(n.motion.move_curve, Motion{}.move_curve);
  EXPECT_EQ(n.motion.fade_curve, (Easing{0, -2, 1, 5}));
  EXPECT_EQ(n.light, resolve_palette(light_default_palette()));

  const struct { double in, out; } radii[] = {{-3, 0}, {30, 24}, {NAN, 0}, {8, 8}};
  for (auto r : radii) {
    s = default_style();
    s.corner_radius = r.in;
    EXPECT_EQ(apply_style(s).corner_radius, r.out) << r.in;
  }
  const struct { double in, out; } glass[] = {{0, 1}, {1, 1}, {1.5, 1}, {-0.2, 1}, {0.5, 0.5}, {NAN, 1}};
  for (auto g : glass) {
    s = default_style();
    s.glass = g.in;
    EXPECT_EQ(apply_style(s).glass, g.out) << g.in;
  }
}

TEST(Style, NamesAndPrefixes) {
  EXPECT_EQ(sanitize_app_name("Toast"), "Toast");
  EXPECT_EQ(sanitize_app_name("My App"), "MyAppToast");
  EXPECT_EQ(sanitize_app_name("\xC3\x9C" "ber-Mail"), "berMailToast");
  EXPECT_EQ(sanitize_app_name(""), "Toast");
  EXPECT_EQ(message_prefix("TOAST"), "toast: ");
  EXPECT_EQ(message_prefix("Mail"), "mail: toast: ");
  // Full lower-casing: a capital I with dot above becomes i and a combining dot.
  EXPECT_EQ(message_prefix("\xC4\xB0X"), "i\xCC\x87x: toast: ");
  EXPECT_EQ(message_prefix("\xC3\x9C" "BER"), "\xC3\xBC" "ber: toast: ");
}

TEST(Options, Normalisation) {
  Options o;
  o.volume = 1.7;
  o.corner = "middle";
  EXPECT_EQ(normalize_options(o).volume, 1.0);
  EXPECT_EQ(normalize_options(o).corner, "top-right");
  o.volume = NAN;
  EXPECT_EQ(normalize_options(o).volume, 0.6);
  o.volume = -0.1;
  EXPECT_EQ(normalize_options(o).volume, 0.0);
}

}  // namespace
}  // namespace cardwick
