#include "cards/x11/desktop.h"

#include <gtest/gtest.h>

#include "cards/testing/xsettings_bytes.h"
#include "cards/x11/paint.h"

namespace cardwick::x11 {
namespace {

using SettingsBytes = testing::XSettingsBytes;

TEST(XSettings, ReadsIntsAndStringsAndStopsAtTruncation) {
  SettingsBytes b;
  b.integer("Xft/DPI", 144 * 1024);
  b.colour("Gtk/Colour");
  b.string("Net/ThemeName", "Adwaita-dark");
  b.integer("Net/EnableAnimations", 0);
  const Settings s = parse_xsettings(b.bytes());
  EXPECT_EQ(setting_int(s, "Xft/DPI"), 144 * 1024);
  EXPECT_EQ(setting_string(s, "Net/ThemeName"), "Adwaita-dark");
  EXPECT_EQ(setting_int(s, "Net/EnableAnimations"), 0);
  EXPECT_FALSE(setting_int(s, "Net/ThemeName"));
  EXPECT_TRUE(theme_is_dark(s, ""));
  EXPECT_DOUBLE_EQ(desktop_scale(s, ""), 1.5);

  const std::string all = b.bytes();
  const Settings cut = parse_xsettings(all.substr(0, all.size() - 6));
  EXPECT_EQ(setting_int(cut, "Xft/DPI"), 144 * 1024);
  EXPECT_FALSE(setting_int(cut, "Net/EnableAnimations"));
  EXPECT_TRUE(parse_xsettings("").empty());
  EXPECT_TRUE(parse_xsettings("\x01").empty());
}

// The settings daemons publish the GTK key; the older one is the fallback.
TEST(XSettings, AnimationsAreOffByTheGtkKeyFirst) {
  struct Case {
    std::optional<std::int32_t> gtk, net;
    bool off;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false}, {0, std::nullopt, true}, {std::nullopt, 0, true},
      {1, 0, false},                       {0, 1, true},            {1, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SettingsBytes b;
    if (c.gtk) b.integer("Gtk/EnableAnimations", *c.gtk);
    if (c.net) b.integer("Net/EnableAnimations", *c.net);
    EXPECT_EQ(animations_off(parse_xsettings(b.bytes())), c.off)
        << "Gtk " << c.gtk.value_or(-1) << ", Net " << c.net.value_or(-1);
  }
}

TEST(Desktop, ThemeAndScaleFallBackToLightAndOne) {
  EXPECT_FALSE(theme_is_dark({}, ""));
  EXPECT_TRUE(theme_is_dark({}, "Adwaita:dark"));
  EXPECT_DOUBLE_EQ(desktop_scale({}, ""), 1.0);
  EXPECT_DOUBLE_EQ(desktop_scale({}, "Xft.antialias:\t1\nXft.dpi:\t192\n"), 2.0);
  EXPECT_DOUBLE_EQ(desktop_scale({}, "Xft.dpi:\tnone\n"), 1.0);
}

TEST(Desktop, MonitorsAndWorkAreas) {
  const std::vector<Monitor> two = {{Rect{0, 0, 1920, 1080}, false}, {Rect{1920, 0, 3840, 1080}, true}};
  EXPECT_EQ(monitor_at(two, Point{100, 100}), 0u);
  EXPECT_EQ(monitor_at(two, Point{-5, 100}), 1u);  // nowhere: the primary
  EXPECT_EQ(monitor_of(two, Rect{1900, 10, 2100, 50}), 1u);
  EXPECT_FALSE(monitor_of(two, Rect{5000, 0, 5100, 10}));
  EXPECT_EQ(clip_work_area(Rect{1920, 0, 3840, 1080}, Rect{0, 32, 3840, 1080}),
            (Rect{1920, 32, 3840, 1080}));
  EXPECT_EQ(clip_work_area(Rect{1920, 0, 3840, 1080}, Rect{0, 0, 100, 100}), (Rect{1920, 0, 3840, 1080}));
  EXPECT_EQ(clip_work_area(Rect{0, 0, 10, 10}, std::nullopt), (Rect{0, 0, 10, 10}));
}

TEST(Desktop, RoundedSpansCutTheCornersOnly) {
  const auto spans = rounded_spans(100, 40, 8);
  ASSERT_EQ(spans.size(), 17u);
  EXPECT_GT(spans.front().left, 0);
  EXPECT_EQ(spans[7].left, 0);  // the last corner row reaches the edge
  EXPECT_EQ(spans[8], (Rect{0, 8, 100, 32}));
  EXPECT_EQ(spans.back().bottom, 40);
  EXPECT_EQ(spans.front().left, spans.back().left);
  EXPECT_EQ(rounded_spans(50, 20, 0), (std::vector<Rect>{Rect{0, 0, 50, 20}}));
  EXPECT_TRUE(rounded_spans(0, 20, 4).empty());
}

TEST(Thumbnail, PixelsAreBlendedOverTheBackground) {
  Thumbnail t;
  t.width = 2;
  t.height = 1;
  t.pixels = {255, 0, 0, 128, 1, 2, 3, 255};
  const auto px = thumbnail_over(t, 0xFFFFFFFF);
  EXPECT_EQ(px[0], 0xFFFF7F7Fu);
  EXPECT_EQ(px[1], 0xFF010203u);
}

}  // namespace
}  // namespace cardwick::x11
