/*
 * Checks that parsed objects keep member order, repeated keys and number text, and that numbers at
 * and beyond the range of double are accepted or refused the way decimal_overflows decides.
 */
#include "cards/protocol/json.h"

#include <gtest/gtest.h>


namespace cardwick {
namespace {

TEST(Json, KeepsOrderRepeatedKeysAndNumberText) {
  auto v = json_parse(R"({"b":1.50,"a":[true,null],"b":-0})");
  ASSERT_TRUE(v.ok()) << v.error();
  ASSERT_EQ(v->members.size(), 3u);
  EXPECT_EQ(v->members[0].first, "b");
  EXPECT_EQ(v->members[0].second.text, "1.50");
  // The text keeps the trailing zero while the double is 1.5.
  EXPECT_EQ(v->members[0].second.number, 1.5);
  EXPECT_EQ(v->members[2].second.text, "-0");
  EXPECT_EQ(v->members[1].second.items.size(), 2u);
}

TEST(Json, NumbersAtTheEdgesOfDoubles) {
  EXPECT_TRUE(json_parse("1.7976931348623157e308").ok());
  // Just above the largest double is out of range and too large, so it is refused.
  EXPECT_FALSE(json_parse("1.8e308").ok());
  EXPECT_FALSE(json_parse("-1e309").ok());
  // Out of range toward zero is accepted as 0.
  auto tiny = json_parse("1e-400");  // rounds to zero, not out of range
  ASSERT_TRUE(tiny.ok());
  EXPECT_EQ(tiny->number, 0.0);
  // A leading zero, a bare point and a plus sign are all refused.
  EXPECT_FALSE(json_parse("01").ok());
  EXPECT_FALSE(json_parse("1.").ok());
  EXPECT_FALSE(json_parse("+1").ok());
}

}  // namespace
}  // namespace cardwick
