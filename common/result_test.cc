#include "common/result.h"

#include <gtest/gtest.h>

#include <memory>

namespace tolvey {
namespace {

Result<int> half(int n) {
  if (n % 2 != 0) return fail("The number is odd.");
  return n / 2;
}

TEST(Result, CarriesValueOrSentence) {
  EXPECT_TRUE(half(4).ok());
  EXPECT_EQ(*half(4), 2);
  EXPECT_EQ(half(4).error(), "");
  EXPECT_FALSE(half(3).ok());
  EXPECT_EQ(half(3).error(), "The number is odd.");
  EXPECT_EQ(half(3).value_or(-1), -1);
}

TEST(Result, MovesOnlyValuesAndVoid) {
  Result<std::unique_ptr<int>> r(std::make_unique<int>(7));
  std::unique_ptr<int> p = std::move(r).value();
  EXPECT_EQ(*p, 7);

  Status good;
  Status bad = fail("No.");
  EXPECT_TRUE(good.ok());
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "No.");
}

}  // namespace
}  // namespace tolvey
