/*
 * Tests the compiled screen table against the built files in the directory named by
 * TOLVEY_SCREENS_DIR. It checks that the keys match the files, that each value decompresses to its
 * file byte for byte, that the kept script hash is the script's SHA-256, that the document and
 * style sheet refer only to table keys, and that types and policies are right. It also checks that
 * missing paths and damaged streams are refused.
 */
#include "config/screen_assets.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "config/builtin_config.h"

namespace tolvey {
namespace {

namespace fs = std::filesystem;

std::string read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

fs::path screens_dir() {
  // Unset gives an empty path, which fails the first test's assertion.
  const char* d = std::getenv("TOLVEY_SCREENS_DIR");
  return d ? fs::path(d) : fs::path();
}

// Builds a policy hash source, "'sha256-" plus standard padded base64 plus a closing quote.
std::string sha256_source(const std::string& data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  char b64[sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

std::set<std::string> keys() {
  std::set<std::string> out;
  for (const ScreenAsset& a : screen_assets()) out.insert(std::string(a.key));
  return out;
}

TEST(ScreenAssets, EachValueIsTheBuiltFileByteForByte) {
  ASSERT_FALSE(screens_dir().empty());
  std::set<std::string> built;
  for (const auto& e : fs::directory_iterator(screens_dir())) built.insert("/" + e.path().filename().string());
  EXPECT_EQ(keys(), built);
  for (const ScreenAsset& a : screen_assets()) {
    auto body = decompress_asset(a.brotli);
    ASSERT_TRUE(body.ok()) << a.key;
    EXPECT_EQ(*body, read_whole(screens_dir() / a.key.substr(1))) << a.key;
    // Each stored stream is under the body's size plus 64 bytes.
    EXPECT_LT(a.brotli.size(), body->size() + 64) << a.key;
  }
}

TEST(ScreenAssets, TableHoldsTheDocumentAHashedScriptAndStyleSheet) {
  std::set<std::string> k = keys();
  EXPECT_TRUE(k.count("/index.html"));
  int js = 0, css = 0;
  for (const std::string& key : k) {
    js += std::regex_match(key, std::regex("/index-[A-Za-z0-9]{8}\\.js"));
    css += std::regex_match(key, std::regex("/index-[A-Za-z0-9]{8}\\.css"));
  }
  EXPECT_EQ(js, 1);
  EXPECT_EQ(css, 1);
}

TEST(ScreenAssets, ScriptDigestIsTheKeptHash) {
  ASSERT_GE(sodium_init(), 0);
  int scripts = 0;
  for (const ScreenAsset& a : screen_assets()) {
    if (!a.key.ends_with(".js")) continue;
    ++scripts;
    auto body = decompress_asset(a.brotli);
    ASSERT_TRUE(body.ok());
    EXPECT_EQ(sha256_source(*body), screens_script_hash());
  }
  EXPECT_EQ(scripts, 1);
  // 8 characters for "'sha256-", 44 base64 characters for a 32-byte digest, and 1 for the closing
  // quote.
  EXPECT_EQ(screens_script_hash().size(), 8 + 44 + 1u);
  EXPECT_TRUE(inline_script_hashes("/index.html").empty());
}

TEST(ScreenAssets, DocumentRefersOnlyToTheTablesKeys) {
  auto doc = serve_screen_asset("/index.html");
  ASSERT_TRUE(doc.ok());
  const std::string& html = doc->body;
  EXPECT_EQ(html.rfind("<!doctype html>\n<html lang=\"en\" data-app-bar=\"ready\">", 0), 0u);
  EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_EQ(html.find("<style"), std::string::npos);
  std::regex ref(R"((?:href|src)="([^"]*)\")");
  std::set<std::string> k = keys();
  int refs = 0;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), ref); it != std::sregex_iterator(); ++it) {
    std::string target = (*it)[1];
    // References are relative "./" paths, and dropping the dot gives the table key.
    ASSERT_EQ(target.rfind("./", 0), 0u) << target;
    EXPECT_TRUE(k.count(target.substr(1))) << target;
    ++refs;
  }
  EXPECT_EQ(refs, 2);
  // Inline script would need a hash of its own; the document has none.
  EXPECT_EQ(std::regex_search(html, std::regex("<script(?![^>]*\\bsrc=)")), false);
}

TEST(ScreenAssets, StyleSheetFontsAreTableFiles) {
  std::set<std::string> k = keys();
  for (const std::string& key : k) {
    if (!key.ends_with(".css")) continue;
    auto css = serve_screen_asset(key);
    ASSERT_TRUE(css.ok());
    // The capture skips an optional quote, dot and slash, so "./f.woff2" and "f.woff2" both give
    // the key "/f.woff2".
    std::regex url(R"(url\(\"?\.?/?([^)\"]+)\"?\))");
    int fonts = 0;
    for (auto it = std::sregex_iterator(css->body.begin(), css->body.end(), url);
         it != std::sregex_iterator(); ++it) {
      std::string target = (*it)[1];
      if (target.rfind("data:", 0) == 0) continue;  // the design system's own small images
      EXPECT_TRUE(k.count("/" + target)) << target;
      ++fonts;
    }
    EXPECT_EQ(fonts, 8);  // Figtree 400 and 600, Latin and Latin Extended, WOFF2 and WOFF
  }
}

TEST(ServeScreenAsset, AnswersWithTypeAndPolicy) {
  auto doc = serve_screen_asset("/");
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->content_type, "text/html; charset=utf-8");
  EXPECT_EQ(doc->policy, std::string(kContentSecurityPolicy) + "; script-src 'self' " +
                             std::string(screens_script_hash()));
  for (const ScreenAsset& a : screen_assets()) {
    auto r = serve_screen_asset(a.key);
    ASSERT_TRUE(r.ok());
    // Anything not a script, style sheet or font is expected to be the HTML document.
    std::string_view want = a.key.ends_with(".js")      ? "text/javascript; charset=utf-8"
                            : a.key.ends_with(".css")   ? "text/css; charset=utf-8"
                            : a.key.ends_with(".woff2") ? "font/woff2"
                            : a.key.ends_with(".woff")  ? "font/woff"
                                                        : "text/html; charset=utf-8";
    EXPECT_EQ(r->content_type, want) << a.key;
    EXPECT_EQ(r->policy.empty(), !a.key.ends_with(".html")) << a.key;
  }
  // A missing leading slash, a different case, a trailing slash and a ".." path are all refused,
  // since keys are matched exactly.
  for (const char* missing : {"/nope.js", "index.html", "/INDEX.HTML", "/index.html/", "/../index.html"})
    EXPECT_EQ(serve_screen_asset(missing).error(), "Not found.") << missing;
}

TEST(DecompressAsset, RefusesDamagedStreams) {
  const ScreenAsset& doc = screen_assets().front();
  auto data = doc.brotli;
  // Half a stream ends needing input, and one extra byte leaves input unconsumed; both fail.
  EXPECT_FALSE(decompress_asset(data.first(data.size() / 2)).ok());
  std::vector<unsigned char> extra(data.begin(), data.end());
  extra.push_back(0);
  EXPECT_FALSE(decompress_asset(extra).ok());
  std::vector<unsigned char> junk = {0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(decompress_asset(junk).ok());
}

}  // namespace
}  // namespace tolvey
