// The app's update file address and the server's version for this system;
// the fetch itself runs against a real server in shell/app_update_test.cc.
#include "follow/app_fetch.h"

#include <gtest/gtest.h>

namespace tolvey {
namespace {

TEST(AppFetchTest, PicksTheSystemsVersionAndResolvesTheUpdateAddress) {
  ServerFile f;
  EXPECT_EQ(pick_system_entry(f, "linux"), std::nullopt);
  f.app.version = "1.0.0";
  f.app.versions = {{"windows", "2.0.0"}};
  EXPECT_EQ(pick_system_entry(f, "linux"), "1.0.0");
  f.app.versions["linux"] = "3.0.0";
  EXPECT_EQ(pick_system_entry(f, "linux"), "3.0.0");

  const std::string server = "http://h:8787";
  EXPECT_EQ(fill_system(f, server, "linux"), std::nullopt);
  struct Case {
    std::string update, want;
  } cases[] = {
      {"/u/{system}/{system}.json", "http://h:8787/u/linux/linux.json"},
      {"u.json", "http://h:8787/u.json"},
      {"https://cdn.example/{system}?x={{target}}", "https://cdn.example/linux?x={{target}}"},
      {"//other:1/a", "http://other:1/a"},
  };
  for (const auto& c : cases) {
    f.app.update = c.update;
    EXPECT_EQ(fill_system(f, server, "linux"), c.want) << c.update;
  }
  f.app.update = "http://[bad";
  EXPECT_EQ(fill_system(f, server, "linux"), std::nullopt);
}

}  // namespace
}  // namespace tolvey
