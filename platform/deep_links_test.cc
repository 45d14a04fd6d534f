#include "platform/deep_links.h"

#include <gtest/gtest.h>

namespace tolvey::platform {
namespace {

using Args = std::vector<std::string>;

TEST(DeepLinksTest, OneLinkArgumentOfOurScheme) {
  const Args schemes{"tolvey"};
  EXPECT_EQ(DeepLinks::link_of({"/bin/t", "tolvey:?server=a"}, schemes), "tolvey:?server=a");
  EXPECT_EQ(DeepLinks::link_of({"/bin/t", "Tolvey://x?path=/b"}, schemes), "Tolvey://x?path=/b");
  for (const Args& args : {Args{"/bin/t"}, Args{"/bin/t", "--hidden"}, Args{"/bin/t", "https://x"},
                           Args{"/bin/t", "tolvey:a", "tolvey:b"}, Args{"/bin/t", "tolvey:a b"},
                           Args{"/bin/t", "tolvey-app://localhost/"}, Args{"/bin/t", ":x"}})
    EXPECT_EQ(DeepLinks::link_of(args, schemes), std::nullopt) << args.back();
}

TEST(DeepLinksTest, StartLinkAndHandedOverLinks) {
  DeepLinks links({"tolvey"}, {"/bin/t", "tolvey:?server=one"});
  EXPECT_EQ(links.current(), Args{"tolvey:?server=one"});
  std::vector<std::string> heard;
  links.on_new_url([&](const std::string& payload) { heard.push_back(payload); });
  links.handle_args({"/bin/t"});
  links.handle_args({"/bin/t", "tolvey:?server=\"two\""});
  EXPECT_EQ(heard, Args{R"(["tolvey:?server=\"two\""])"});
  EXPECT_EQ(links.current(), Args{"tolvey:?server=\"two\""});
}

}  // namespace
}  // namespace tolvey::platform
