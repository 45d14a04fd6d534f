#include "follow/update_file.h"

#include <gtest/gtest.h>

namespace tolvey {
namespace {

const std::vector<std::string> kKeys = update_platform_keys("tarball");

// What a body gives: the chosen download address, or the error text.
std::string outcome(const std::string& body) {
  auto file = read_update_file(body);
  if (!file.ok()) return "error: " + file.error();
  auto release = pick_release(*file, kKeys, "tarball");
  if (!release.ok()) return "error: " + release.error();
  return release->version + " " + release->url + " " + release->signature;
}

TEST(UpdateFileTest, ReadsAndPicksByTheRules) {
  const std::string none =
      "error: None of the fallback platforms `[\"linux-x86_64-tarball\", \"linux-x86_64\"]` were found in "
      "the response `platforms` object";
  struct Case {
    std::string body, want;
  } cases[] = {
      {R"({"version":"v1.4.0","url":"http://h/a.tgz","signature":"S"})", "1.4.0 http://h/a.tgz S"},
      {R"({"version":"vv1.4.0-rc.1+b7","url":"http://h/a","signature":"S"})", "1.4.0-rc.1+b7 http://h/a S"},
      {R"({"name":"1.4.0","url":"http://h/a","signature":"S"})", "1.4.0 http://h/a S"},
      {R"({"name":"1.4.0","version":"1.4.0","url":"http://h/a","signature":"S"})",
       "error: duplicate field `version`"},
      {R"({"version":"1.4.0","version":"1.4.1","url":"http://h/a","signature":"S"})", "error: "},  // JSON reader
      {R"({"url":"http://h/a","signature":"S"})", "error: missing field `version`"},
      {R"({"version":"1.4","url":"http://h/a","signature":"S"})", "error: invalid value for `version`: "},
      {R"({"version":"1.4.0","signature":"S"})", "error: the `url` field was not set on the updater response"},
      {R"({"version":"1.4.0","url":"http://h/a"})",
       "error: the `signature` field was not set on the updater response"},
      {R"({"version":"1.4.0","pub_date":"2026-01-02T03:04:05Z","url":"http://h/a","signature":"S"})",
       "1.4.0 http://h/a S"},
      {R"({"version":"1.4.0","pub_date":"2026-01-02T03:04:05.25+01:30","url":"http://h/a","signature":"S"})",
       "1.4.0 http://h/a S"},
      {R"({"version":"1.4.0","pub_date":"2026-02-30T03:04:05Z","url":"http://h/a","signature":"S"})",
       "error: invalid value for `pub_date`: the day is out of range"},
      {R"({"version":"1.4.0","pub_date":"2 January 2026","url":"http://h/a","signature":"S"})",
       "error: invalid value for `pub_date`: "},
      // With platforms, the top level is not used; the kind's key wins, then the bare one.
      {R"({"version":"1.4.0","url":"http://h/top","signature":"T","platforms":{
           "linux-x86_64":{"url":"http://h/plain","signature":"P"},
           "linux-x86_64-tarball":{"url":"http://h/kind","signature":"K"}}})",
       "1.4.0 http://h/kind K"},
      {R"({"version":"1.4.0","platforms":{"linux-x86_64":{"url":"http://h/plain","signature":"P"}}})",
       "1.4.0 http://h/plain P"},
      {R"({"version":"1.4.0","platforms":{"windows-x86_64":{"url":"http://h/w","signature":"W"},
           "linux-x86_64-deb":{"url":"http://h/d","signature":"D"}}})",
       none},
      {R"({"version":"1.4.0","platforms":{}})", none},
      // One bad entry, even for another system, spoils the file.
      {R"({"version":"1.4.0","platforms":{"linux-x86_64":{"url":"http://h/plain","signature":"P"},
           "windows-x86_64":{"url":"http://h/w"}}})",
       "error: missing field `signature`"},
      {R"({"version":"1.4.0","platforms":{"linux-x86_64":{"url":"/relative","signature":"P"}}})",
       "error: invalid value for `url`: /relative is not an absolute URL"},
      {R"([1])", "error: invalid type: expected an update file object"},
      {R"({"version":"1.4.0")", "error: "},
  };
  for (const auto& c : cases) {
    const std::string got = outcome(c.body);
    if (c.want.ends_with(": ") || c.want == "error: ")
      EXPECT_TRUE(got.starts_with(c.want)) << c.body << "\n  gave " << got;
    else
      EXPECT_EQ(got, c.want) << c.body;
  }
}

TEST(UpdateFileTest, UnknownKindAsksOnlyForTheSystemKey) {
  EXPECT_EQ(update_platform_keys("unknown"), std::vector<std::string>{"linux-x86_64"});
  EXPECT_EQ(kKeys, (std::vector<std::string>{"linux-x86_64-tarball", "linux-x86_64"}));
  auto file = read_update_file(R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"http://h","signature":"s"}}})");
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(pick_release(*file, update_platform_keys("unknown"), "unknown").error(),
            "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object");
}

TEST(UpdateFileTest, PlaceholdersInBothForms) {
  EXPECT_EQ(fill_update_placeholders("http://h/{{target}}/{{arch}}/{{current_version}}/{{bundle_type}}/{{target}}",
                                     "0.1.2", "linux", "x86_64", "tarball"),
            "http://h/linux/x86_64/0.1.2/tarball/linux");
  EXPECT_EQ(fill_update_placeholders("http://h/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D?v=%7B%7Bcurrent_version%7D%7D",
                                     "0.1.2", "linux", "x86_64", "tarball"),
            "http://h/linux-x86_64?v=0.1.2");
  EXPECT_EQ(fill_update_placeholders("http://h/{{other}}", "0.1.2", "linux", "x86_64", "tarball"),
            "http://h/{{other}}");
}

TEST(UpdateFileTest, VersionRuleFollowsTheServerEitherWay) {
  auto v = [](const char* t) { return parse_semver(t).value(); };
  EXPECT_TRUE(offers_wanted_version("0.1.2", v("1.4.0"), "1.4.0"));
  EXPECT_TRUE(offers_wanted_version("1.4.0", v("1.3.0"), "1.3.0"));  // down as well as up
  EXPECT_FALSE(offers_wanted_version("0.1.2", v("1.5.0"), "1.4.0"));
  EXPECT_FALSE(offers_wanted_version("0.1.2", v("1.4.0"), "v1.4.0"));
  EXPECT_FALSE(offers_wanted_version("1.4.0", v("1.4.0"), "1.4.0"));
  EXPECT_TRUE(offers_wanted_version("1.4.0", v("1.4.0+b2"), "1.4.0+b2"));
}

TEST(UpdateFileTest, TrustedCommentVersion) {
  const SemVer file = parse_semver("1.4.0").value();
  EXPECT_TRUE(check_signed_version("timestamp:1700000000\tfile:tolvey.tar.gz", file).ok());
  EXPECT_TRUE(check_signed_version("timestamp:1\tversion:v1.4.0", file).ok());
  EXPECT_TRUE(check_signed_version("version:1.4.0", file).ok());
  EXPECT_EQ(check_signed_version("timestamp:1\tversion:1.4.1\tversion:1.4.0", file).error(),
            "The update was signed for version 1.4.1 but the update endpoint announced version 1.4.0. The endpoint "
            "response may have been tampered with to force installing a different release.");
  EXPECT_FALSE(check_signed_version("version:latest", file).ok());
  // "version:" must begin its part.
  EXPECT_TRUE(check_signed_version("my version:9.9.9", file).ok());
}

}  // namespace
}  // namespace tolvey
