#include "common/json.h"

#include <gtest/gtest.h>


namespace tolvey {
namespace {

TEST(StrictJson, AcceptsOneValueWithTrailingWhiteSpace) {
  auto r = parse_json_strict(" {\"b\":1,\"a\":[true,null,\"x\",-2,1.5]} \r\n\t");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(dump_json(*r), "{\"b\":1,\"a\":[true,null,\"x\",-2,1.5]}");
  EXPECT_TRUE((*r)["b"].is_number_unsigned());
}

TEST(StrictJson, RefusesRepeatedKeysAtAnyDepthAndTrailingText) {
  for (const char* bad : {
           "{\"a\":1,\"a\":2}",
           "{\"x\":{\"a\":1,\"a\":1}}",
           "[{\"a\":1,\"b\":2,\"a\":3}]",
           "{} x",
           "[1] [2]",
           "",
           "{\"a\":\"\xFF\"}",
       }) {
    EXPECT_FALSE(parse_json_strict(bad).ok()) << bad;
  }
  auto last = parse_json_strict("{\"a\":1,\"b\":2,\"a\":3}", RepeatedKeys::keep_last);
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(dump_json(*last), "{\"a\":3,\"b\":2}");
  // The same key in sibling objects is fine.
  EXPECT_TRUE(parse_json_strict("[{\"a\":1},{\"a\":2}]").ok());
}

TEST(StrictJson, DumpReplacesInvalidText) {
  Json j = {{"t", std::string("a\xFF")}};
  EXPECT_EQ(dump_json(j), "{\"t\":\"a\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace tolvey
