#include "follow/build_label.h"

#include <gtest/gtest.h>

namespace tolvey {
namespace {

TEST(BuildLabelTest, CommitAndDate) {
  struct Case {
    const char* label;
    std::optional<std::string> commit, date;
  };
  const Case cases[] = {
      {"0.1.2 (2025-07-01, abc1234)", "abc1234", "2025-07-01"},
      {"0.1.2 (2025-07-01, abc1234def56)", "abc1234", "2025-07-01"},
      {"0.1.2 (abc1234def567)", std::nullopt, std::nullopt},  // 13 digits
      {"0.1.2 (2025-07-01, ABC1234)", std::nullopt, "2025-07-01"},
      {"0.1.2 (x) (2025-07-01)", std::nullopt, "2025-07-01"},
      {"0.1.2 (2025-07-01, abc1234) ", std::nullopt, std::nullopt},
      {"0.1.2", std::nullopt, std::nullopt},
      {"0.1.2 (2025/07/01)", std::nullopt, std::nullopt},
      {"abc1234)", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(commit_of(c.label), c.commit) << c.label;
    EXPECT_EQ(date_of(c.label), c.date) << c.label;
  }
}

TEST(BuildLabelTest, SameAndBehind) {
  EXPECT_TRUE(same_build("1 (2025-01-01, abc1234)", "2 (2025-09-09, abc1234ff)"));
  EXPECT_FALSE(same_build("1 (2025-01-01, abc1234)", "1 (2025-01-01, abc1235)"));
  EXPECT_TRUE(same_build("dev", "dev"));
  EXPECT_FALSE(same_build("dev", "1 (abc1234)"));

  EXPECT_FALSE(is_behind("1 (2025-01-01, abc1234)", "1 (2025-02-01, abc1234)"));
  EXPECT_TRUE(is_behind("1 (2025-01-01, aaaaaaa)", "1 (2025-02-01, bbbbbbb)"));
  EXPECT_FALSE(is_behind("1 (2025-03-01, aaaaaaa)", "1 (2025-02-01, bbbbbbb)"));
  // Two builds of one day are each behind the other.
  EXPECT_TRUE(is_behind("1 (2025-02-01, aaaaaaa)", "1 (2025-02-01, bbbbbbb)"));
  EXPECT_TRUE(is_behind("1 (2025-02-01, bbbbbbb)", "1 (2025-02-01, aaaaaaa)"));
  EXPECT_TRUE(is_behind("no date", "1 (2025-02-01, bbbbbbb)"));
  EXPECT_FALSE(is_behind("1 (2025-02-01, bbbbbbb)", "no date"));
}

}  // namespace
}  // namespace tolvey
