#include "server/address.h"

#include <gtest/gtest.h>

namespace tolvey {
namespace {

TEST(NormaliseAddress, ReducesToTheOrigin) {
  const std::pair<const char*, const char*> cases[] = {
      {"  example.com \t", "http://example.com"},
      {"\u00a0example.com\u3000", "http://example.com"},  // Unicode white space, not only blanks
      {"HTTPS://Example.COM:443/some/page?x=1#top", "https://example.com"},
      {"example.com:8080/", "http://example.com:8080"},
      {"http://example.com:80", "http://example.com"},
      {"https://example.com:80", "https://example.com:80"},
      {"localhost:3000", "http://localhost:3000"},
      {"[::1]:3000", "http://[::1]:3000"},
      {"127.1", "http://127.0.0.1"},
      {"b\u00fccher.example", "http://xn--bcher-kva.example"},
      {"@example.com", "http://example.com"},  // empty user information is dropped
      {"http://:@example.com/x", "http://example.com"},
  };
  for (auto [typed, want] : cases) {
    auto got = normalise_address(typed);
    ASSERT_TRUE(got) << typed << ": " << got.error();
    EXPECT_EQ(*got, want) << typed;
  }
}

TEST(NormaliseAddress, RefusesWithTheTypedText) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "Type the address you open Tolvey at in a browser."},
      {" \t\u2003 ", "Type the address you open Tolvey at in a browser."},
      {"ftp://example.com", "ftp://example.com is not an http:// or https:// address."},
      {" tolvey://localhost/x ", "tolvey://localhost/x is not an http:// or https:// address."},
      {"my server", "my server is not a web address."},
      {"example.com/go?to=http://other", "example.com/go?to=http://other is not a web address."},
      {"user@example.com", "user@example.com is not a web address."},
      {"http://user:pw@example.com", "http://user:pw@example.com is not a web address."},
      {"http://:pw@example.com", "http://:pw@example.com is not a web address."},
      {"http://", "http:// is not a web address."},
      {"example.com:99999", "example.com:99999 is not a web address."},
      {"http://[::1", "http://[::1 is not a web address."},
  };
  for (auto [typed, want] : cases) {
    auto got = normalise_address(typed);
    ASSERT_FALSE(got) << typed << " gave " << *got;
    EXPECT_EQ(got.error(), want);
  }
}

TEST(OriginOf, ComparesTheSerialisedOrigin) {
  EXPECT_TRUE(origin_of("http://example.com:80/x", "http://example.com"));
  EXPECT_TRUE(origin_of("HTTP://EXAMPLE.com/a?b#c", "http://example.com"));
  EXPECT_TRUE(origin_of("blob:http://example.com/uuid", "http://example.com"));
  EXPECT_TRUE(origin_of("http://[::1]:3000/", "http://[::1]:3000"));
  EXPECT_FALSE(origin_of("https://example.com/", "http://example.com"));
  EXPECT_FALSE(origin_of("http://example.com:8080/", "http://example.com"));
  EXPECT_FALSE(origin_of("http://example.com.evil/", "http://example.com"));
  EXPECT_FALSE(origin_of("http://example.com/", "http://example.com/"));
  EXPECT_FALSE(origin_of("not a url", "http://example.com"));
  for (const char* opaque : {"about:blank", "data:text/html,hi", "file:///etc/passwd", "tolvey://localhost/"}) {
    EXPECT_FALSE(origin_of(opaque, "http://example.com")) << opaque;
    EXPECT_FALSE(origin_of(opaque, "null")) << opaque;
  }
}

TEST(ServerPath, OnlySafePathsOnTheServer) {
  struct Case { std::string text; bool ok; };
  const Case cases[] = {
      {"/", true}, {"/a/b?c=d", true}, {"/caf\xC3\xA9", true},
      {"", false}, {"a/b", false}, {"//evil.example/x", false}, {"/a\\b", false},
      {"/x?u=https://e", false}, {"/a\tb", false}, {"/a\xC2\x85", false},
      {"/" + std::string(2046, 'a'), true}, {"/" + std::string(2047, 'a'), false},
  };
  for (const Case& c : cases) EXPECT_EQ(server_path_of(c.text).has_value(), c.ok) << c.text;
}

}  // namespace
}  // namespace tolvey
