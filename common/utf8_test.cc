#include "common/utf8.h"

#include <gtest/gtest.h>

namespace tolvey {
namespace {

TEST(Utf8, LossyDecodingReplacesMaximalInvalidSubparts) {
  struct Case { std::string in, out; };
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                        // truncated 3-byte: one U+FFFD
      {"\xE2\x82" "A", "\xEF\xBF\xBD" "A"},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},           // overlong
      {"\xF4\x90\x80\x80", std::string(12, '\0')},        // beyond U+10FFFF, filled below
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (Case c : cases) {
    if (c.out == std::string(12, '\0')) {
      c.out.clear();
      for (int i = 0; i < 4; ++i) c.out += "\xEF\xBF\xBD";
    }
    EXPECT_EQ(decode_lossy(c.in), c.out) << c.in;
    EXPECT_TRUE(is_valid_utf8(decode_lossy(c.in)));
  }
  EXPECT_FALSE(is_valid_utf8("\xC3"));
  EXPECT_TRUE(is_valid_utf8("\xEF\xBF\xBD"));
}

TEST(Utf8, CutsAtScalarValuesNotBytes) {
  EXPECT_EQ(cut_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(cut_chars("\xF0\x9F\x98\x80!", 1), "\xF0\x9F\x98\x80");
  EXPECT_EQ(cut_chars("ab", 5), "ab");
  EXPECT_EQ(cut_chars("ab", 0), "");
  EXPECT_EQ(count_chars("h\xC3\xA9llo"), 5u);
}

TEST(Utf8, ControlAndWhiteSpace) {
  EXPECT_TRUE(is_control(0));
  EXPECT_TRUE(is_control(31));
  EXPECT_FALSE(is_control(32));
  EXPECT_FALSE(is_control(126));
  EXPECT_TRUE(is_control(127));
  EXPECT_TRUE(is_control(159));
  EXPECT_FALSE(is_control(160));
  EXPECT_TRUE(has_control("a\xC2\x85" "b"));  // U+0085
  EXPECT_FALSE(has_control("a b"));
  EXPECT_EQ(escape_controls("a\rb\x1b[2J\tc\xc2\x85"), "a\\rb\\u001b[2J\\tc\\u0085");
  EXPECT_EQ(escape_controls("héllo \xff"), "héllo \xff");
  EXPECT_EQ(blank_controls("a\r\nb\x1b[2J\tc\xc2\x85" "d"), "a  b [2J c d");
  EXPECT_EQ(blank_controls("héllo \xff"), "héllo \xff");

  EXPECT_EQ(trim_white_space(" \t\xC2\xA0x y\xE3\x80\x80\n"), "x y");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // ZWSP is not White_Space
  EXPECT_EQ(trim_white_space("   "), "");
}

}  // namespace
}  // namespace tolvey
