#include "platform/assets.h"

#include <gtest/gtest.h>

namespace tolvey::platform {
namespace {

TEST(AssetsTest, ServesTableWithTypeAndPolicy) {
  AssetSource table = asset_table({{"/index.html", {"text/html; charset=utf-8", "<html></html>"}},
                                   {"/a.js", {"text/javascript", "1"}}});
  LocalResponse r = serve_local(table, "default-src 'self'", "/index.html");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(r.body, "<html></html>");
  using H = std::pair<std::string, std::string>;
  EXPECT_EQ(r.headers, (std::vector<H>{{"Content-Security-Policy", "default-src 'self'"},
                                       {"X-Content-Type-Options", "nosniff"}}));
  for (const char* missing : {"/", "/index", "/A.js", "/a.js/", "index.html", "/../index.html"})
    EXPECT_EQ(serve_local(table, "", missing).status, 404) << missing;
  EXPECT_EQ(serve_local(nullptr, "", "/index.html").status, 404);
  // An asset may carry its own policy (a document with its script hashes).
  AssetSource own = asset_table({{"/doc.html", {"text/html", "x", "script-src 'sha256-abc'"}}});
  EXPECT_EQ(serve_local(own, "default-src 'self'", "/doc.html").headers[0].second, "script-src 'sha256-abc'");
}

}  // namespace
}  // namespace tolvey::platform
