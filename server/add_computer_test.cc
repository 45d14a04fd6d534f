#include "server/add_computer.h"

#include <gtest/gtest.h>

namespace tolvey {
namespace {

TEST(AddComputerTest, Names) {
  std::string letters80;
  for (int i = 0; i < 80; ++i) letters80 += "\xc3\xa9";  // é: two bytes, one character
  const struct {
    std::optional<std::string> given;
    Result<std::optional<std::string>> want;
  } cases[] = {
      {std::nullopt, std::optional<std::string>()},
      {"", std::optional<std::string>()},
      {" \t\n\xe3\x80\x80 ", std::optional<std::string>()},  // blanks only, one ideographic
      {"  Desk PC  ", std::optional<std::string>("Desk PC")},
      {"\xc2\xa0" "Box\xe2\x80\x83", std::optional<std::string>("Box")},
      {letters80, std::optional<std::string>(letters80)},
      {" " + letters80 + " ", std::optional<std::string>(letters80)},
      {letters80 + "x", fail(kBadComputerName)},
      {"Desk\tPC", fail(kBadComputerName)},
      {"Desk\nPC", fail(kBadComputerName)},
      {"Desk\xc2\x85" "PC", fail(kBadComputerName)},  // U+0085: control, though also white space
      {"Desk\x7f", fail(kBadComputerName)},
  };
  for (const auto& c : cases) {
    auto got = check_computer_name(c.given);
    EXPECT_EQ(got.ok(), c.want.ok()) << c.given.value_or("<none>");
    if (got.ok() && c.want.ok()) {
      EXPECT_EQ(*got, *c.want) << c.given.value_or("<none>");
    } else {
      EXPECT_EQ(got.error(), c.want.error());
    }
  }
}

TEST(AddComputerTest, RequestAndReply) {
  EXPECT_EQ(login_start_request("https://w", "https://a", "k", "Box").dump(),
            R"({"cmd":"login-start","api":"https://a","anonKey":"k","web":"https://w","name":"Box"})");
  EXPECT_FALSE(login_start_request("w", "a", "k", std::nullopt).contains("name"));

  EXPECT_EQ(write_add_computer(add_computer_reply_of(
                                   Json{{"ok", true}, {"system", "linux"}, {"name", "Box"}, {"code", "AB-12"}}))
                .dump(),
            R"({"code":"AB-12","name":"Box","system":"linux"})");
  EXPECT_EQ(add_computer_reply_of(Json{{"ok", true}, {"name", 3}, {"system", nullptr}}), (AddComputerReply{}));
  EXPECT_EQ(add_computer_reply_of(Json::array()), (AddComputerReply{}));

  const AddComputerLimits limits;
  EXPECT_EQ(limits.start, std::chrono::seconds(30));
  EXPECT_EQ(limits.collect, std::chrono::seconds(660));
}

}  // namespace
}  // namespace tolvey
