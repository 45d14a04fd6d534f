#include "config/builtin_config.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <set>
#include <vector>

namespace tolvey {
namespace {

TEST(BuiltinConfig, Identity) {
  BuiltinConfig c = builtin_config();
  EXPECT_EQ(c.product_name, "Tolvey");
  EXPECT_EQ(c.main_program_name, "tolvey-desktop");
  EXPECT_EQ(c.version, "0.1.2");
  EXPECT_EQ(c.identifier, "com.tolvey.desktop");
  EXPECT_TRUE(c.windows.empty());
  EXPECT_EQ(c.screens_folder, "../dist/screens");
  EXPECT_EQ(c.external_programs,
            (std::vector<std::string>{"../dist/sidecars/tolvey", "../dist/sidecars/cardwick"}));
}

TEST(BuiltinConfig, PolicyHasFiveDirectivesAndNoScriptSrc) {
  std::string p = builtin_config().content_security_policy;
  EXPECT_EQ(p.rfind("default-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
                    "connect-src 'self' ipc:",
                    0),
            0u);
  EXPECT_EQ(p, std::string(kContentSecurityPolicy));
  EXPECT_EQ(p.substr(p.rfind(' ') + 1), kCommandChannelOrigin);
  EXPECT_EQ(p.find("script-src"), std::string::npos);
}

TEST(BuiltinConfig, PluginSettingsKeepTheirKeysInOrder) {
  EXPECT_EQ(builtin_config().plugins.dump(),
            R"({"deep-link":{"desktop":{"schemes":["tolvey"]}},)"
            R"("updater":{"dangerousInsecureTransportProtocol":true,"endpoints":[],"pubkey":"",)"
            R"("requireSignedVersion":false,"windows":{"installMode":"passive"}}})");
}

TEST(SemVer, ReadsAndWritesBack) {
  auto v = parse_semver("0.1.2");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->major, 0u);
  EXPECT_EQ(v->minor, 1u);
  EXPECT_EQ(v->patch, 2u);
  EXPECT_TRUE(v->pre.empty());
  EXPECT_TRUE(v->build.empty());
  EXPECT_EQ(v->to_string(), "0.1.2");
  auto full = parse_semver("1.20.300-rc.1+exp.sha.5114f85");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->pre, "rc.1");
  EXPECT_EQ(full->build, "exp.sha.5114f85");
  EXPECT_EQ(full->to_string(), "1.20.300-rc.1+exp.sha.5114f85");
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+",
                          "a.b.c", "1.2.-3", "1..3", "1.2.3-a..b", "99999999999999999999.0.0"})
    EXPECT_EQ(parse_semver(bad).error(), std::string(bad) + " is not a version.") << bad;
}

TEST(BuildContext, AssemblesItsParts) {
  auto ctx = build_context(screen_assets(), 0);
  ASSERT_TRUE(ctx.ok()) << ctx.error();
  EXPECT_EQ(ctx->package.name, "Tolvey");
  EXPECT_EQ(ctx->package.version.to_string(), "0.1.2");
  EXPECT_EQ(ctx->package.authors, "");
  EXPECT_EQ(ctx->package.package_name, "tolvey-desktop");
  EXPECT_EQ(ctx->package.description.size(), 93u);
  EXPECT_EQ(ctx->assets.data(), screen_assets().data());
  ASSERT_EQ(ctx->permissions.manifests.size(), 3u);
  EXPECT_EQ(ctx->permissions.manifests[0].key, "__app-acl__");
  ASSERT_EQ(ctx->permissions.capabilities.size(), 1u);
  auto perms = Permissions::create(ctx->permissions.manifests, ctx->permissions.capabilities);
  ASSERT_TRUE(perms.ok()) << perms.error();
  EXPECT_EQ((*perms)->allowed().size(), 47u);
}

TEST(DefaultIcon, FollowsTheSystemSize) {
  struct { int asked, got; } cases[] = {{0, 32}, {-5, 32}, {32, 32}, {16, 16}, {20, 24},
                                        {48, 48}, {256, 256}, {1000, 256}};
  for (auto c : cases) {
    auto icon = load_default_icon(c.asked);
    ASSERT_TRUE(icon.has_value()) << c.asked;
    EXPECT_EQ(icon->width, c.got) << c.asked;
    EXPECT_EQ(icon->height, c.got) << c.asked;
    EXPECT_EQ(icon->rgba.size(), size_t(c.got) * c.got * 4);
  }
  // The middle of the icon is its opaque letter.
  auto icon = load_default_icon(32);
  size_t mid = (16 * 32 + 16) * 4;
  EXPECT_EQ(icon->rgba[mid + 3], 255);
}

TEST(UpdateKey, IsABase64MinisignPublicKeyFile) {
  std::string_view key = app_update_key();
  ASSERT_EQ(sodium_init() >= 0, true);
  std::vector<unsigned char> bin(key.size());
  size_t len = 0;
  ASSERT_EQ(sodium_base642bin(bin.data(), bin.size(), key.data(), key.size(), nullptr, &len, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  std::string text(reinterpret_cast<char*>(bin.data()), len);
  size_t nl = text.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(text.rfind("untrusted comment: ", 0), 0u);
  std::string line = text.substr(nl + 1);
  if (!line.empty() && line.back() == '\n') line.pop_back();
  unsigned char raw[64];
  size_t raw_len = 0;
  ASSERT_EQ(sodium_base642bin(raw, sizeof raw, line.data(), line.size(), nullptr, &raw_len,
                              nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  EXPECT_EQ(raw_len, 42u);  // "Ed", key id, Ed25519 key
  EXPECT_EQ(raw[0], 'E');
  EXPECT_EQ(raw[1], 'd');
}

}  // namespace
}  // namespace tolvey
