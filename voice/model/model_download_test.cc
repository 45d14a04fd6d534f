#include "voice/model/model_download.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/fileio.h"
#include "common/test_dir.h"
#include "common/test_env.h"
#include "tools/testserver/test_server.h"
#include "voice/model/test_sha256.h"

namespace tolvey::voice {
namespace {

namespace fs = std::filesystem;

// Bytes that are not all alike, so a wrong piece shows in the digest.
std::string model_bytes(std::size_t n, char salt = 0) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + i / 7 + salt) & 0xff);
  return s;
}

class ModelDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ok()) << server.error();
    body = model_bytes(20'000);
    sha = sha256_hex(body);
    address = server.address() + "/m/ggml-test.en.bin";
  }

  SpeechModel model() const { return {"test.en", "ggml-test.en.bin", address, sha, body.size()}; }
  fs::path model_file() const { return dir / "voice" / "ggml-test.en.bin"; }
  fs::path part_file() const { return dir / "voice" / "ggml-test.en.bin.part"; }

  Result<fs::path> run(DownloadOptions options = {}) {
    if (options.user_agent.empty()) options.user_agent = "tolvey-desktop/9.9.9";
    return download_model(dir.path(), model(), options,
                          [this](std::uint64_t done, std::uint64_t total) {
                            calls.emplace_back(done, total);
                            if (on_progress) on_progress(done);
                          },
                          cancel);
  }

  TestServer server;
  TestDir dir;
  std::string body, sha, address;
  std::atomic<bool> cancel{false};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  std::function<void(std::uint64_t)> on_progress;
};

TEST_F(ModelDownloadTest, AVerifiedModelIsRenamedIntoPlace) {
  server.route("/m/ggml-test.en.bin", {.body = body, .piece = 4096});
  auto got = run();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, model_file());
  EXPECT_EQ(read_file(model_file()), body);
  EXPECT_FALSE(fs::exists(part_file()));
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.front(), std::make_pair(std::uint64_t{0}, std::uint64_t{body.size()}));
  EXPECT_EQ(calls.back(), std::make_pair(std::uint64_t{body.size()}, std::uint64_t{body.size()}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].headers.at("user-agent"), "tolvey-desktop/9.9.9");
}

TEST_F(ModelDownloadTest, RedirectsAreFollowedAndALeftoverPartAndAnOldModelAreReplaced) {
  server.route("/m/ggml-test.en.bin", redirect("/real"));
  server.route("/real", {.body = body});
  write_text(part_file(), std::string(50'000, 'x'));
  write_text(model_file(), "an older model");
  auto got = run();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(read_file(model_file()), body);
  EXPECT_FALSE(fs::exists(part_file()));
}

TEST_F(ModelDownloadTest, WithoutAStatedLengthTheTotalIsTheModelsSize) {
  server.route("/m/ggml-test.en.bin", {.body = body, .piece = 5000, .chunked = true});
  ASSERT_TRUE(run());
  ASSERT_FALSE(calls.empty());
  for (const auto& c : calls) EXPECT_EQ(c.second, body.size());
}

TEST_F(ModelDownloadTest, AFailedStatusMakesNoPartFileAndLeavesAnOldOne) {
  struct Case {
    int status;
    const char* text;
  } cases[] = {
      {404, "download failed: HTTP 404 Not Found"},
      {500, "download failed: HTTP 500 Internal Server Error"},
      {599, "download failed: HTTP 599 <unknown status code>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    server.route("/m/ggml-test.en.bin", {.status = c.status, .body = "nope"});
    write_text(part_file(), "earlier");
    auto got = run();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.text);
    EXPECT_EQ(read_file(part_file()), "earlier");
    EXPECT_FALSE(fs::exists(model_file()));
    EXPECT_TRUE(calls.empty());
  }
}

TEST_F(ModelDownloadTest, BodiesThatDoNotVerifyLoseTheirPartFile) {
  const std::string longer = body + model_bytes(30'000, 5);
  const std::string shorter = body.substr(0, 12'345);
  const std::string other = model_bytes(body.size(), 9);
  struct Case {
    const char* name;
    std::string sent;
    std::size_t piece;
    std::function<bool(std::uint64_t)> count_ok;
    std::string digest;  // empty: not checked
  } cases[] = {
      // Reading stops with the first chunk past the size.
      {"too long", longer, 8192, [&](std::uint64_t n) { return n > body.size() && n < longer.size(); }, ""},
      {"too short", shorter, 0, [&](std::uint64_t n) { return n == shorter.size(); }, sha256_hex(shorter)},
      {"other bytes", other, 0, [&](std::uint64_t n) { return n == body.size(); }, sha256_hex(other)},
      {"empty", "", 0, [](std::uint64_t n) { return n == 0; }, sha256_hex("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    server.route("/m/ggml-test.en.bin", {.body = c.sent, .piece = c.piece});
    auto got = run();
    ASSERT_FALSE(got);
    const std::string& e = got.error();
    ASSERT_TRUE(e.starts_with("the downloaded model did not verify (")) << e;
    ASSERT_TRUE(e.ends_with("); try again")) << e;
    const std::size_t bytes_end = e.find(" bytes, sha256 ");
    ASSERT_NE(bytes_end, std::string::npos) << e;
    EXPECT_TRUE(c.count_ok(std::stoull(e.substr(37, bytes_end - 37)))) << e;
    if (!c.digest.empty()) {
      EXPECT_NE(e.find("sha256 " + c.digest + ")"), std::string::npos) << e;
    }
    EXPECT_FALSE(fs::exists(part_file()));
    EXPECT_FALSE(fs::exists(model_file()));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().first, 0u);
  }
  // A stated length of 0: one report, done 0 of 0.
  EXPECT_EQ(calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0}}));
}

TEST_F(ModelDownloadTest, ABodyCutShortKeepsItsPartFile) {
  server.route("/m/ggml-test.en.bin", {.body = body.substr(0, 9000), .content_length = body.size()});
  auto got = run();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("download failed: ")) << got.error();
  EXPECT_EQ(read_file(part_file()), body.substr(0, 9000));
  EXPECT_FALSE(fs::exists(model_file()));
}

TEST_F(ModelDownloadTest, NothingListeningFailsWithTheClientsText) {
  address = "http://127.0.0.1:" + std::to_string(closed_port()) + "/m.bin";
  auto got = run();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("download failed: ")) << got.error();
  EXPECT_FALSE(fs::exists(part_file()));
}

// Through a CONNECT proxy (https_proxy) the proxy's "200 Connection
// established" is no answer of the server's. This server speaks no TLS, so
// the download fails with no answer; a tunnel the proxy refuses (a
// port where nothing listens) is no answer either. No part file either way.
TEST_F(ModelDownloadTest, ThroughAProxyOnlyTheServersOwnAnswerCounts) {
  TestServer proxy({.tunnel = true});
  ASSERT_TRUE(proxy.ok()) << proxy.error();
  server.route("/m/ggml-test.en.bin", {.body = body});
  HttpsProxy via(proxy.address());
  for (std::uint16_t port : {server.port(), closed_port()}) {
    address = "https://127.0.0.1:" + std::to_string(port) + "/m/ggml-test.en.bin";
    SCOPED_TRACE(address);
    // This server waits for a request that a TLS greeting never ends.
    auto got = run({.stall_limit = Millis(1500)});
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("download failed: ")) << got.error();
    EXPECT_FALSE(got.error().starts_with("download failed: HTTP ")) << got.error();
    EXPECT_FALSE(fs::exists(part_file()));
    EXPECT_TRUE(calls.empty());
  }
  auto tunnels = proxy.requests();
  ASSERT_EQ(tunnels.size(), 2u);
  EXPECT_EQ(tunnels[0].method, "CONNECT");
  EXPECT_EQ(tunnels[0].target, "127.0.0.1:" + std::to_string(server.port()));
}

TEST_F(ModelDownloadTest, ACancelMidStreamDeletesThePartFile) {
  server.route("/m/ggml-test.en.bin", {.body = body, .piece = 2000, .piece_delay = Millis(20)});
  on_progress = [this](std::uint64_t done) {
    if (done > 0) cancel = true;
  };
  auto got = run();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), kDownloadCancelled);
  EXPECT_FALSE(fs::exists(part_file()));
  EXPECT_FALSE(fs::exists(model_file()));
  EXPECT_LT(calls.back().first, body.size());
}

TEST_F(ModelDownloadTest, ACancelIsSeenWhileNothingArrives) {
  server.route("/m/ggml-test.en.bin", {.never_answer = true});
  std::thread canceller([this] {
    while (server.requests().empty()) std::this_thread::sleep_for(Millis(10));
    cancel = true;
  });
  auto got = run();
  canceller.join();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), kDownloadCancelled);
  EXPECT_FALSE(fs::exists(part_file()));
}

TEST_F(ModelDownloadTest, AStalledTransferFailsAfterTheStallLimit) {
  server.route("/m/ggml-test.en.bin", {.never_answer = true});
  auto got = run({.stall_limit = Millis(300)});
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("download failed: no data arrived for ")) << got.error();
  EXPECT_FALSE(fs::exists(part_file()));
}

TEST_F(ModelDownloadTest, AFolderThatCannotBeMadeFailsBeforeAnyRequest) {
  write_text(dir / "voice", "a file where the folder should be");
  auto got = run();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("create " + (dir / "voice").string() + ": ")) << got.error();
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ModelDownloadTest, APartFileOrModelPathThatIsAFolderFailsWithItsPath) {
  server.route("/m/ggml-test.en.bin", {.body = body});
  // The part file cannot be made: no part file of this attempt.
  fs::create_directories(part_file() / "x");
  auto got = run();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("create " + part_file().string() + ": ")) << got.error();
  fs::remove_all(part_file());
  // The verified part file cannot take the model's place: it stays.
  fs::create_directories(model_file() / "x");
  got = run();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("rename to " + model_file().string() + ": ")) << got.error();
  EXPECT_EQ(read_file(part_file()), body);
}

TEST(ModelDownloadNames, PartFileAndStatusTexts) {
  EXPECT_EQ(part_file_path("/d/voice/ggml-base.en.bin"), fs::path("/d/voice/ggml-base.en.bin.part"));
  EXPECT_EQ(http_status_text(404), "404 Not Found");
  EXPECT_EQ(http_status_text(418), "418 I'm a teapot");
  EXPECT_EQ(http_status_text(499), "499 <unknown status code>");
}

}  // namespace
}  // namespace tolvey::voice
