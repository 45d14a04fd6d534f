#include "cards/layout/layout.h"

#include <gtest/gtest.h>

#include <cmath>

namespace cardwick {
namespace {

TEST(Px, RoundsHalfUpTruncatesAndSaturates) {
  EXPECT_EQ(px(340, 1.5), 510);
  EXPECT_EQ(px(8, 1.5), 12);
  EXPECT_EQ(px(20, 1.5), 30);
  EXPECT_EQ(px(12.5, 1.0), 13);
  EXPECT_EQ(px(-1.4, 1.0), 0);  // −0.9 truncates toward zero
  EXPECT_EQ(px(1e12, 1.0), INT32_MAX);
  EXPECT_EQ(px(-1e12, 1.0), INT32_MIN);
  EXPECT_EQ(px(std::nan(""), 1.0), 0);
}

TEST(CardGeometry, TitleOnlyAtScaleOneAndAHalf) {
  const CardGeometry g = card_geometry(1.5, 0, 0, std::nullopt, {});
  EXPECT_EQ(g.width, 510);
  EXPECT_EQ(g.height, 66);
  EXPECT_EQ(g.close_rect, (Rect{510 - 8 - 36, 8, 510 - 8, 8 + 36}));
  EXPECT_TRUE(g.button_rects.empty());
}

TEST(CardGeometry, TwoLineBodyThumbnailAndTwoButtons) {
  const CardGeometry g = card_geometry(1.0, 8, 2, std::pair{1144u, 480u}, {30, 40});
  EXPECT_EQ(g.height, 243);
  EXPECT_EQ(g.thumbnail_rect, (Rect{40, 75, 40 + 286, 75 + 120}));
  EXPECT_EQ(g.radius, 8);
  ASSERT_EQ(g.button_rects.size(), 2u);
  EXPECT_EQ(g.button_rects[1].right, 340 - 14);
  EXPECT_EQ(g.button_rects[0].right + 8, g.button_rects[1].left);
}

TEST(CardGeometry, ThumbnailsAreNeverShownAboveHalfTheirSize) {
  EXPECT_EQ(thumbnail_dip(100, 100), (std::pair<std::int32_t, std::int32_t>{50, 50}));
  EXPECT_EQ(thumbnail_dip(1, 4000), (std::pair<std::int32_t, std::int32_t>{1, 120}));
  EXPECT_EQ(thumbnail_dip(0, 10), (std::pair<std::int32_t, std::int32_t>{0, 0}));
}

TEST(ButtonRects, MinimumWidthRightAlignedAndNeverLeftOfTheText) {
  const auto one = button_rects(340, 100, {20}, 1.0);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], (Rect{326 - 64, 100 - 38, 326, 100 - 12}));
  const auto wide = button_rects(340, 100, {200, 200}, 1.0);
  EXPECT_EQ(wide[0].left, 40);
  EXPECT_GT(wide[1].right, 340);
  EXPECT_TRUE(button_rects(340, 100, {}, 1.0).empty());
}

StackGeometry geometry(std::string corner, Rect work) {
  StackGeometry g;
  g.corner = std::move(corner);
  g.work = work;
  return g;
}

TEST(StackLayout, ClosedStackShowsTheNewestInFullAndPilesTheRest) {
  const StackLayout l = stack_layout(geometry("top-right", {0, 0, 1920, 1080}),
                                     {62, 62, 62, 62, 62}, false, false, 0);
  EXPECT_EQ(l.offset, 2u);
  EXPECT_FALSE(l.overflow);
  // Full cards grow downward from the corner, the newest farthest.
  EXPECT_EQ(l.slots[4].y, 20 + (12 + 62) + 8 + 70 + 70);
  EXPECT_EQ(l.slots[4].z, 62);
  EXPECT_EQ(l.slots[2].x, 1920 - 20 - 340);
  // The pile: its front (index 1) full-size, the one behind it smaller and fainter.
  EXPECT_FALSE(l.slots[1].collapsed);
  EXPECT_TRUE(l.slots[0].collapsed);
  EXPECT_DOUBLE_EQ(l.slots[0].width, 340 * 0.95);
  EXPECT_DOUBLE_EQ(l.slots[0].opacity, 1 - 0.22);
  EXPECT_EQ(l.slots[0].z, 39);

  StackGeometry none = geometry("top-right", {0, 0, 1920, 1080});
  none.shown = 0;
  EXPECT_EQ(stack_layout(none, {62, 62}, false, false, 0).offset, 1u);
}

TEST(StackLayout, SixCardsOverflowAnOpenStack) {
  const std::vector<std::int32_t> six(6, 62);
  const StackLayout l = stack_layout(geometry("top-right", {0, 0, 1000, 400}), six, true, false, 0);
  EXPECT_TRUE(l.overflow);
  EXPECT_EQ(l.hidden, 4u);
  EXPECT_EQ(l.offset, 4u);
  // Pile of the four oldest: front at 3, two visible behind it, one hidden.
  EXPECT_FALSE(l.slots[3].collapsed);
  EXPECT_EQ(l.slots[3].y, 20 + 24);
  EXPECT_EQ(l.slots[0].opacity, 0);
  EXPECT_GT(l.slots[1].opacity, 0);
  EXPECT_EQ(l.slots[4].y, 20 + (24 + 62) + 8);
  EXPECT_EQ(l.slots[5].y, 20 + (24 + 62) + 8 + 70);
  // Scrolled back by one: a trailing pile holds the newest.
  const StackLayout s = stack_layout(geometry("top-right", {0, 0, 1000, 400}), six, true, true, 2);
  EXPECT_EQ(s.offset, 2u);
  EXPECT_FALSE(s.slots[3].collapsed);
  EXPECT_FALSE(s.slots[4].collapsed);
  EXPECT_TRUE(s.slots[5].collapsed);
  // An open stack that fits shows every card in full.
  const StackLayout fits = stack_layout(geometry("top-right", {0, 0, 1000, 1000}), six, true, false, 0);
  EXPECT_FALSE(fits.overflow);
  EXPECT_EQ(fits.offset, 0u);
}

TEST(StackLayout, BottomRightKeepsTheOldestNearestTheCorner) {
  const StackLayout l =
      stack_layout(geometry("bottom-right", {0, 0, 1920, 1040}), {50, 70}, false, false, 0);
  EXPECT_EQ(l.slots[0].y, 1040 - 20 - 50);
  EXPECT_EQ(l.slots[1].y, 1040 - 20 - 50 - 8 - 70);
  const StackLayout left = stack_layout(geometry("bottom-left", {100, 0, 1920, 1040}), {50}, false, false, 0);
  EXPECT_EQ(left.slots[0].x, 120);
  EXPECT_EQ(slots_bounds(l.slots), (Rect{1560, 1040 - 20 - 50 - 8 - 70, 1900, 1020}));
}

}  // namespace
}  // namespace cardwick
