#include "stamp/build_stamp.h"

#include <gtest/gtest.h>

namespace tolvey {
namespace {

TEST(BuildStamp, Labels) {
  EXPECT_EQ(make_label("0.1.2", "2026-11-16", "62d1620"), "0.1.2 (2026-11-16, 62d1620)");
  EXPECT_EQ(make_label("0.1.2", "2026-11-16", ""), "0.1.2 (2026-11-16)");
  EXPECT_EQ(make_label("0.1.2", "", "62d1620"), "0.1.2 (62d1620)");
  EXPECT_EQ(make_label("0.1.2", "", ""), "0.1.2");
}

TEST(BuildStamp, DateAndCommitOfALabel) {
  struct Case { const char* label; const char* date; const char* commit; };
  const Case cases[] = {
      {"0.1.2 (2026-11-16, 62d1620)", "2026-11-16", "62d1620"},
      {"0.1.2 (62d1620ab, 2026-11-16)", "2026-11-16", "62d1620"},
      {"0.1.2 (2026-11-16, 62D1620)", "2026-11-16", ""},
      {"0.1.2 (62d162)", "", ""},
      {"0.1.2 (62d1620abcdef)", "", ""},
      {"0.1.2 (2026-11-16,62d1620)", "", ""},
      {"0.1.2 (2026-11-16, 62d1620) ", "", ""},
      {"0.1.2 (beta) (2026-11-16, 62d1620)", "2026-11-16", "62d1620"},
      {"0.1.2 (2026-11-16, 62d1620) (beta)", "", ""},
      {"0.1.2 (2026-13-45, 62d1620)", "2026-13-45", "62d1620"},
      {"0.1.2 (2026-1-16, 62d1620)", "", "62d1620"},
      {"0.1.2 (, 2026-11-16)", "2026-11-16", ""},
      {"0.1.2 ()", "", ""},
      {"0.1.2 (", "", ""},
      {")", "", ""},
      {"0.1.2", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(date_of(c.label).value_or(""), c.date) << c.label;
    EXPECT_EQ(commit_of(c.label).value_or(""), c.commit) << c.label;
  }
}

TEST(BuildStamp, SameBuildAndBehind) {
  struct Case { const char* a; const char* b; bool same; bool a_behind; };
  const Case cases[] = {
      {"0.1.2 (2026-11-16, 62d1620)", "0.1.3 (2026-12-01, 62d1620)", true, false},
      {"0.1.2", "0.1.2", true, false},
      {"0.1.2", "0.1.2 (2026-11-16)", false, true},
      {"0.1.2 (2026-11-16)", "0.1.2", false, false},
      {"0.1.2 (2026-11-16, aaaaaaa)", "0.1.2 (2026-11-16, bbbbbbb)", false, true},
      {"0.1.2 (2026-11-16, bbbbbbb)", "0.1.2 (2026-11-16, aaaaaaa)", false, true},
      {"0.1.2 (2026-11-15, aaaaaaa)", "0.1.2 (2026-11-16, bbbbbbb)", false, true},
      {"0.1.2 (2026-11-17, aaaaaaa)", "0.1.2 (2026-11-16, bbbbbbb)", false, false},
      {"0.1.2 (2026-11-16, 62D1620)", "0.1.2 (2026-11-16, 62D1620)", true, false},
      {"x", "y", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_build(c.a, c.b), c.same) << c.a << " | " << c.b;
    EXPECT_EQ(is_behind(c.a, c.b), c.a_behind) << c.a << " | " << c.b;
  }
}

}  // namespace
}  // namespace tolvey
