#include "common/url.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <nlohmann/json.hpp>

#include "common/fileio.h"

namespace tolvey {
namespace {

// libidn2 applies IDNA2008's rules on top of UTS46 mapping: it refuses
// symbols and emoji, and a hyphen at either end of an international label,
// where the URL Standard lets them through. We accept being stricter there.
const std::set<std::string> kRefusedByIdna2008 = {
    "http://a.xn--ls8h/", "http://xn--ls8h.a/", "http://\u2615.example/", "http://xn--53h.example/",
    "http://\u00e9xample.-x/", "http://\u00fc-.example/",
};

// Every row of the fixture was made by a WHATWG implementation (Node's URL,
// tools/gen-url-cases.js); our parser must agree on each part.
TEST(Url, AgreesWithWhatwgTable) {
  const char* root = std::getenv("TOLVEY_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  auto text = read_file(std::string(root) + "/common/testdata/url_cases.json");
  ASSERT_TRUE(text);
  auto rows = nlohmann::json::parse(*text);
  ASSERT_GT(rows.size(), 200u);
  for (const auto& row : rows) {
    std::string input = row["input"];
    std::optional<Url> base;
    if (row.contains("base")) {
      base = parse_url(row["base"].get<std::string>());
      ASSERT_TRUE(base) << row["base"];
    }
    SCOPED_TRACE("input " + row["input"].dump() + (base ? " base " + base->href() : ""));
    auto url = parse_url(input, base ? &*base : nullptr);
    if (row.value("failure", false)) {
      EXPECT_FALSE(url) << "parsed as " << url->href();
      continue;
    }
    if (!url && kRefusedByIdna2008.count(input)) continue;
    if (!url) {
      ADD_FAILURE() << "refused; expected " << row["href"];
      continue;
    }
    EXPECT_EQ(url->href(), row["href"]);
    EXPECT_EQ(url->origin(), row["origin"]);
    EXPECT_EQ(url->protocol(), row["protocol"]);
    EXPECT_EQ(url->username, row["username"]);
    EXPECT_EQ(url->password, row["password"]);
    EXPECT_EQ(url->hostname(), row["hostname"]);
    EXPECT_EQ(url->port_text(), row["port"]);
    EXPECT_EQ(url->pathname(), row["pathname"]);
    EXPECT_EQ(url->search(), row["search"]);
    EXPECT_EQ(url->hash(), row["hash"]);
  }
}

TEST(Url, InvalidUtf8InputReadsAsReplacementCharacters) {
  auto url = parse_url("http://example.com/a\xff" "b");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->pathname(), "/a%EF%BF%BDb");
}

TEST(Url, ResolvesAgainstAResolvedBase) {
  auto base = parse_url("http://127.0.0.1:8787");
  ASSERT_TRUE(base);
  auto a = parse_url("app/x.tar.gz", &*base);
  ASSERT_TRUE(a);
  auto b = parse_url("../y", &*a);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->href(), "http://127.0.0.1:8787/y");
}

TEST(FormPairs, DecodesInOrder) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(form_pairs("server=a+b%2Fc&path=%2Fx&&path&k=%ZZ%41%e2%82"),
            (Pairs{{"server", "a b/c"}, {"path", "/x"}, {"path", ""}, {"k", "%ZZA\xEF\xBF\xBD"}}));
  EXPECT_TRUE(form_pairs("").empty());
}

}  // namespace
}  // namespace tolvey
