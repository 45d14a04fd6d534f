#include "shell/args.h"

#include <gtest/gtest.h>

namespace tolvey {
namespace {

CallArgs from(const char* json) { return CallArgs{*parse_json_strict(json), false}; }

TEST(Args, UnsignedThirtyTwoBit) {
  struct Case { const char* json; std::optional<std::uint32_t> want; };
  const Case cases[] = {
      {R"({"count":0})", 0u},
      {R"({"count":4294967295})", 4294967295u},
      {R"({"count":4294967296})", std::nullopt},
      {R"({"count":-1})", std::nullopt},
      {R"({"count":3.5})", std::nullopt},
      {R"({"count":3.0})", std::nullopt},
      {R"({"count":1e2})", std::nullopt},
      {R"({"count":"3"})", std::nullopt},
      {R"({"count":null})", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto r = arg_u32(from(c.json), "set_count", "count");
    EXPECT_EQ(r.ok(), c.want.has_value()) << c.json;
    if (c.want && r.ok()) {
      EXPECT_EQ(*r, *c.want);
    }
    if (!r.ok()) {
      EXPECT_TRUE(r.error().starts_with("invalid args `count` for command `set_count`: ")) << r.error();
    }
  }
}

TEST(Args, MissingKeysAndKinds) {
  EXPECT_EQ(arg_bool(from("{}"), "confirm_link", "yes").error(), "command confirm_link missing required key yes");
  EXPECT_EQ(arg_text(from("{}"), "open_in_main", "path").error(), "command open_in_main missing required key path");
  EXPECT_EQ(arg_u32(from("{}"), "voice_stop", "session").error(), "command voice_stop missing required key session");
  EXPECT_FALSE(arg_bool(from(R"({"yes":"true"})"), "confirm_link", "yes").ok());
  EXPECT_FALSE(arg_bool(from(R"({"yes":null})"), "confirm_link", "yes").ok());
  EXPECT_FALSE(arg_text(from(R"({"path":null})"), "open_in_main", "path").ok());
  EXPECT_EQ(*arg_text(from(R"({"path":"/x"})"), "open_in_main", "path"), "/x");
  EXPECT_TRUE(*arg_bool(from(R"({"yes":true})"), "confirm_link", "yes"));
}

TEST(Args, OptionalKinds) {
  EXPECT_EQ(*arg_opt_text(from("{}"), "add_computer_start", "name"), std::nullopt);
  EXPECT_EQ(*arg_opt_text(from(R"({"name":null})"), "add_computer_start", "name"), std::nullopt);
  EXPECT_EQ(*arg_opt_text(from(R"({"name":"Desk"})"), "add_computer_start", "name"), "Desk");
  EXPECT_FALSE(arg_opt_text(from(R"({"name":1})"), "add_computer_start", "name").ok());
  EXPECT_EQ(*arg_opt_bool(from(R"({"on":null})"), "voice_set", "on"), std::nullopt);
  EXPECT_EQ(*arg_opt_bool(from(R"({"on":false})"), "voice_set", "on"), false);
  EXPECT_FALSE(arg_opt_bool(from(R"({"on":0})"), "voice_set", "on").ok());
}

TEST(Args, BytesPayloadNamesTheFirstKey) {
  const CallArgs bytes{Json::object(), true};
  EXPECT_EQ(arg_text(bytes, "log_page_error", "text").error(),
            "command log_page_error expected a value for key text but the IPC call used a bytes payload");
  EXPECT_FALSE(arg_opt_text(bytes, "add_computer_start", "name").ok());
}

}  // namespace
}  // namespace tolvey
