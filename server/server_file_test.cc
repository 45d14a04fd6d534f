#include "server/server_file.h"

#include <gtest/gtest.h>

namespace tolvey {
namespace {

const std::string kRequired = R"("name":"Home","web":"https://t.example","api":"https://api.t.example","anonKey":"k")";

std::string with(std::string_view members) { return "{\"tolvey\":1," + kRequired + std::string(members) + "}"; }

ProbeError::Kind kind_of(const ServerAnswer& a) {
  return std::holds_alternative<ProbeError>(a) ? std::get<ProbeError>(a).kind : ProbeError::Kind(-1);
}

TEST(ParseServerAnswer, RefusesWhatIsNotAServerFile) {
  using K = ProbeError::Kind;
  const std::pair<std::string, K> cases[] = {
      {R"({"tolvey":2})", K::TooOld},
      {R"({"tolvey":4294967295,"name":1})", K::TooOld},  // newer wins over a broken body
      {R"({"tolvey":1})", K::NotTolvey},
      {R"({"tolvey":"1"})", K::NotTolvey},
      {R"({"tolvey":1.0})", K::NotTolvey},
      {R"({"tolvey":1e0})", K::NotTolvey},
      {R"({"tolvey":-1})", K::NotTolvey},
      {R"({"tolvey":-0})", K::NotTolvey},
      {R"({"tolvey":null})", K::NotTolvey},
      {R"({"tolvey":4294967296})", K::NotTolvey},  // beyond 32 bits is not a newer format
      {R"({"tolvey":18446744073709551616})", K::NotTolvey},
      {R"({"tolvey":2,"tolvey":2})", K::NotTolvey},
      {"{" + kRequired + "}", K::NotTolvey},
      {"", K::NotTolvey},
      {"<html><body>Not found</body></html>", K::NotTolvey},
      {"[" + with("") + "]", K::NotTolvey},
      {"1", K::NotTolvey},
      {"null", K::NotTolvey},
      {with("") + " x", K::NotTolvey},
      {with("") + "{}", K::NotTolvey},
      {"\xEF\xBB\xBF" + with(""), K::NotTolvey},  // no byte order mark
      {with("") + "\f", K::NotTolvey},            // only the four JSON blanks may follow
      {with("") + std::string(1, '\0') + "x", K::NotTolvey},
      {with(R"(,"name":"again")"), K::NotTolvey},
      {with(R"(,"web":null)"), K::NotTolvey},
      {R"({"tolvey":1,"name":"a","web":"w","api":"a"})", K::NotTolvey},  // no anonKey
      {R"({"tolvey":1,"name":"a","web":"w","api":7,"anonKey":"k"})", K::NotTolvey},
      {with(R"(,"schema":-3)"), K::NotTolvey},
      {with(R"(,"schema":"3")"), K::NotTolvey},
      {with(R"(,"app":null)"), K::NotTolvey},
      {with(R"(,"app":[])"), K::NotTolvey},
      {with(R"(,"app":{},"app":{})"), K::NotTolvey},
      {with(R"(,"app":{"version":1})"), K::NotTolvey},
      {with(R"(,"app":{"versions":null})"), K::NotTolvey},
      {with(R"(,"app":{"versions":{"linux":1}})"), K::NotTolvey},
      {with(R"(,"app":{"versions":{"linux":null}})"), K::NotTolvey},
      {with(R"(,"app":{"downloads":null})"), K::NotTolvey},
      {with(R"(,"app":{"downloads":{"macos":true}})"), K::NotTolvey},
      {with(R"(,"app":{"helper":{}})"), K::NotTolvey},  // no build
      {with(R"(,"app":{"helper":{"build":null}})"), K::NotTolvey},
      {with(R"(,"app":{"helper":{"build":"b","build":"b"}})"), K::NotTolvey},
      {with(R"(,"app":{"helper":{"build":"b","linux":{"url":"/app/x"}}})"), K::NotTolvey},  // no signature
      {with(R"(,"app":{"helper":{"build":"b","macos":{"url":"u","signature":"s","size":1.5}}})"), K::NotTolvey},
      {with(R"(,"app":{"helper":{"build":"b","linux":{"url":"u","signature":"s","size":null}}})"), K::NotTolvey},
      {with(R"(,"app":{"helper":{"build":"b","linux":{"url":"u","signature":"s","sha256":null}}})"), K::NotTolvey},
      {with(R"(,"app":{"helper":{"build":"b","windows":{"url":"u","signature":"s","url":"v"}}})"), K::NotTolvey},
      {with(R"(,"app":{"helper":{"build":"b","linux":{"url":"u","signature":"s"},"linux":null}})"), K::NotTolvey},
      {R"({"tolvey":1,"name":"\ud800","web":"w","api":"a","anonKey":"k"})", K::NotTolvey},  // lone surrogate
      {with(R"(,"x":[1,2)"), K::NotTolvey},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(kind_of(parse_server_answer(body)), want) << body;
}

TEST(ParseServerAnswer, ReadsTheSmallestFile) {
  auto answer = parse_server_answer(R"({"tolvey":0,"name":"n","web":"w","api":"a","anonKey":"k"})");
  ASSERT_TRUE(std::holds_alternative<ServerFile>(answer));
  ServerFile want;
  want.name = "n", want.web = "w", want.api = "a", want.anonKey = "k";
  EXPECT_EQ(std::get<ServerFile>(answer), want);
}

TEST(ParseServerAnswer, ReadsEveryMemberAndSkipsUnknownOnes) {
  std::string body = R"json( {
    "extra": {"tolvey": "x", "app": null, "deep": [[{"a": [1, -2.5e3, true, null]}], {}]},
    "tolvey": 1, "name": "Home", "web": "https://t.example", "api": "https://api.t.example",
    "anonKey": "anon", "schema": 18446744073709551615, "more": null,
    "app": {
      "version": "1.2.0", "update": "/app/{system}/update.json", "new": {"x": 1},
      "versions": {"linux": "1.0.0", "macos": "1.1.0", "linux": "1.3.0"},
      "downloads": {"windows": "/d/w.exe", "macos": null, "linux": 5},
      "helper": {
        "build": "0.9.1 (2024-05-01, abcdef1)", "commit": "abcdef1", "date": null, "problem": "none yet",
        "linux": {"url": "/app/helper-linux.tar.gz", "signature": "untrusted comment: x\nRW..", "size": 1024,
                  "sha256": "ab", "mirror": "elsewhere"},
        "windows": {"url": "/app/helper-windows.zip", "signature": "s"},
        "macos": null, "freebsd": {"url": 1}
      }
    }
  } )json" "\t\r\n";
  auto answer = parse_server_answer(body);
  ASSERT_TRUE(std::holds_alternative<ServerFile>(answer));
  const auto& f = std::get<ServerFile>(answer);
  EXPECT_EQ(f.tolvey, 1u);
  EXPECT_EQ(f.name, "Home");
  EXPECT_EQ(f.anonKey, "anon");
  EXPECT_EQ(f.schema, UINT64_MAX);
  EXPECT_EQ(f.app.version, "1.2.0");
  EXPECT_EQ(f.app.update, "/app/{system}/update.json");
  EXPECT_EQ(f.app.versions, (std::map<std::string, std::string>{{"linux", "1.3.0"}, {"macos", "1.1.0"}}));
  EXPECT_EQ(f.app.downloads.windows, "/d/w.exe");
  EXPECT_EQ(f.app.downloads.macos, std::nullopt);
  ASSERT_TRUE(f.app.helper);
  const auto& h = *f.app.helper;
  EXPECT_EQ(h.build, "0.9.1 (2024-05-01, abcdef1)");
  EXPECT_EQ(h.commit, "abcdef1");
  EXPECT_EQ(h.date, std::nullopt);
  EXPECT_EQ(h.problem, "none yet");
  EXPECT_EQ(h.own, (HelperFile{"/app/helper-linux.tar.gz", "untrusted comment: x\nRW..", 1024, "ab"}));
  EXPECT_EQ(h.windows, (HelperFile{"/app/helper-windows.zip", "s", 0, ""}));
  EXPECT_EQ(h.macos, std::nullopt);
}

TEST(ParseServerAnswer, NullWhereAllowedReadsAsAbsent) {
  auto answer = parse_server_answer(
      with(R"(,"schema":null,"app":{"version":null,"update":null,"helper":null,"downloads":{"windows":null}})"));
  ASSERT_TRUE(std::holds_alternative<ServerFile>(answer));
  const auto& app = std::get<ServerFile>(answer).app;
  EXPECT_EQ(std::get<ServerFile>(answer).schema, std::nullopt);
  EXPECT_EQ(app, AppPart{});
}

TEST(ParseServerAnswer, ReplacementCharactersReadAsText) {
  auto answer = parse_server_answer(R"({"tolvey":1,"name":"a\uFFFDb","web":"w","api":"a","anonKey":"k"})");
  ASSERT_TRUE(std::holds_alternative<ServerFile>(answer));
  EXPECT_EQ(std::get<ServerFile>(answer).name, "a\xEF\xBF\xBD" "b");
}

TEST(ProbeErrorText, SentencesAndLogForms) {
  EXPECT_EQ(probe_error_text(ProbeError::nothing("x"), "http://h"), "Nothing answered at http://h.");
  EXPECT_EQ(probe_error_text(ProbeError::not_tolvey(), "http://h"), "http://h answered, but it is not a Tolvey.");
  EXPECT_EQ(probe_error_text(ProbeError::too_old(), "http://h"),
            "The Tolvey at http://h is newer than this app. Get the app again from it.");
  EXPECT_EQ(probe_error_log_form(ProbeError::not_tolvey()), "NotTolvey");
  EXPECT_EQ(probe_error_log_form(ProbeError::too_old()), "TooOld");
  EXPECT_EQ(probe_error_log_form(ProbeError::nothing("Couldn't connect to \"h\"\\ \n\x01\x7f é")),
            "Nothing { detail: \"Couldn't connect to \\\"h\\\"\\\\ \\n\\u{1}\\u{7f} é\" }");
}

}  // namespace
}  // namespace tolvey
