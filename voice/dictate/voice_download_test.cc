#include "voice/dictate/voice_download.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/fileio.h"
#include "tools/testserver/test_server.h"
#include "voice/dictate/dictate_test_fixture.h"
#include "voice/dictate/voice_status.h"
#include "voice/model/test_sha256.h"

namespace tolvey::voice {
namespace {

using dictate_test::DictateFixture;
using dictate_test::RecordingEvents;

TEST(DownloadProgressEventsTest, OneEventPerHundredthPlusTheFirstAndTheLast) {
  RecordingEvents events;
  DownloadProgressEvents progress(events, "base.en");
  for (std::uint64_t done : {0, 5, 9, 10, 15, 21, 30, 31, 999, 1000}) progress(done, 1000);
  std::vector<std::uint64_t> sent;
  for (const auto& e : events.sent()) {
    EXPECT_EQ(e.label, "");  // every window
    EXPECT_EQ(e.name, "tolvey:voice-download");
    sent.push_back(e.payload["done"]);
  }
  EXPECT_EQ(sent, (std::vector<std::uint64_t>{0, 10, 21, 31, 999, 1000}));
  EXPECT_EQ(events.sent()[0].payload.dump(), R"({"model":"base.en","done":0,"total":1000})");

  RecordingEvents tiny;
  DownloadProgressEvents small(tiny, "tiny.en");
  for (std::uint64_t done : {0, 1, 2, 3}) small(done, 50);  // a step of at least one byte
  EXPECT_EQ(tiny.sent().size(), 4u);
}

class VoiceDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ok()) << server.error();
    body.resize(300'000);
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + i / 13);
    sha = sha256_hex(body);
    address = server.address() + "/ggml-base.en.bin";
    table[0] = *model_by_name("tiny.en");
    table[1] = {"base.en", "ggml-base.en.bin", address, sha, body.size()};
    f.services.models = table;
  }

  std::vector<std::uint64_t> done_values() const {
    std::vector<std::uint64_t> out;
    for (const auto& e : f.events.sent())
      if (e.name == "tolvey:voice-download") out.push_back(e.payload["done"]);
    return out;
  }

  DictateFixture f;
  TestServer server;
  std::string body, sha, address;
  SpeechModel table[2];
};

TEST_F(VoiceDownloadTest, ADownloadInstallsTheModelAndReportsItsProgress) {
  server.route("/ggml-base.en.bin", {.body = body, .piece = 1000});
  f.download_cancel = true;  // asked before the download began: no effect
  auto r = voice_download(f.host(), "base.en");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, nullptr);
  EXPECT_EQ(read_file(f.dir / "voice" / "ggml-base.en.bin"), body);
  EXPECT_EQ(current_voice_status(f.host())["downloading"], nullptr);
  EXPECT_EQ(f.log_lines, (std::vector<std::string>{"voice: downloading the base.en model (0 MB)",
                                                   "voice: the base.en model is downloaded"}));
  EXPECT_TRUE(f.problems.empty());
  EXPECT_EQ(server.requests().at(0).headers.at("user-agent"), "tolvey-desktop/0.1.2");

  // About one event per hundredth, whatever the chunks: the first at 0, the
  // last at the total, each other one at least a hundredth past the one before.
  const auto done = done_values();
  ASSERT_GE(done.size(), 2u);
  EXPECT_LE(done.size(), 102u);
  EXPECT_EQ(done.front(), 0u);
  EXPECT_EQ(done.back(), body.size());
  for (std::size_t i = 1; i + 1 < done.size(); ++i) EXPECT_GE(done[i] - done[i - 1], body.size() / 100);
  for (const auto& e : f.events.sent()) EXPECT_EQ(e.payload["total"], body.size());
}

TEST_F(VoiceDownloadTest, RefusalsLeaveTheStateAlone) {
  EXPECT_EQ(voice_download(f.host(), "huge.en").error(), "Not a speech model Tolvey knows.");
  f.voice.with([](VoiceState& v) { v.downloading = "tiny.en"; });
  EXPECT_EQ(voice_download(f.host(), "base.en").error(), kDownloadRunning);
  EXPECT_EQ(f.voice.with([](VoiceState& v) { return v.downloading; }), "tiny.en");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(f.log_lines.empty());
}

TEST_F(VoiceDownloadTest, AFailureIsAProblemWithTheDetailAndAFixedReply) {
  server.route("/ggml-base.en.bin", {.status = 404, .body = "no"});
  auto r = voice_download(f.host(), "base.en");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kDownloadFailed);
  ASSERT_EQ(f.problems.size(), 1u);
  EXPECT_EQ(f.problems[0], (std::vector<std::string>{"The speech model could not be downloaded", "voice",
                                                     "download failed: HTTP 404 Not Found"}));
  EXPECT_FALSE(std::filesystem::exists(f.dir / "voice" / "ggml-base.en.bin.part"));
  EXPECT_EQ(current_voice_status(f.host())["downloading"], nullptr);
}

TEST_F(VoiceDownloadTest, ACancelIsRepliedAsCancelledWithoutAProblem) {
  server.route("/ggml-base.en.bin", {.body = body, .piece = 10'000, .piece_delay = Millis(10)});
  std::atomic<bool> seen_downloading{false};
  std::thread canceller([&] {
    // Cancel once the status shows the download and its first bytes arrived.
    while (done_values().size() < 2) std::this_thread::sleep_for(Millis(5));
    seen_downloading = current_voice_status(f.host())["downloading"] == "base.en";
    f.download_cancel = true;
  });
  auto r = voice_download(f.host(), "base.en");
  canceller.join();
  EXPECT_TRUE(seen_downloading.load());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cancelled");
  EXPECT_TRUE(f.problems.empty());
  EXPECT_EQ(f.log_lines.size(), 1u);  // only "downloading"
  EXPECT_FALSE(std::filesystem::exists(f.dir / "voice" / "ggml-base.en.bin.part"));
  EXPECT_EQ(current_voice_status(f.host())["downloading"], nullptr);
}

TEST_F(VoiceDownloadTest, AStalledHostEndsTheDownloadAndFreesTheSlot) {
  server.route("/ggml-base.en.bin", {.never_answer = true});
  f.services.download_stall_limit = Millis(200);
  auto r = voice_download(f.host(), "base.en");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kDownloadFailed);
  ASSERT_EQ(f.problems.size(), 1u);
  EXPECT_TRUE(f.problems[0][2].starts_with("download failed: no data arrived")) << f.problems[0][2];
  EXPECT_EQ(current_voice_status(f.host())["downloading"], nullptr);
}

}  // namespace
}  // namespace tolvey::voice
