// Dictation over a sound server that stops answering: a private PulseAudio,
// stopped with SIGSTOP, accepts connections and answers nothing, as a hung
// server does. Every question gives up after the program's limit with "The
// sound server did not answer.", a quit during a start that waits on the
// server waits no longer than that, and the status waits on it only once.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "tools/voice_model/fake_whisper_model.h"
#include "voice/dictate/dictate_test_fixture.h"
#include "voice/dictate/voice_session.h"
#include "voice/dictate/voice_settings.h"
#include "voice/dictate/voice_status.h"
#include "voice/whisper/capture_pulse.h"
#include "voice/whisper/pulse_test_server.h"

namespace tolvey::voice {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kNoAnswer = "The sound server did not answer.";
// libpulse on its own waits about 30 s for a server that took the connection
// (60 s for a start with a chosen microphone); each answer here must come
// well before that.
constexpr auto kWellBefore = 15s;

template <class F>
auto timed(F fn) {
  const auto begin = Clock::now();
  auto result = fn();
  return std::pair{std::move(result), Clock::now() - begin};
}

// A private server with one microphone, and the voice commands on it with
// the program's own limits.
class VoiceSoundServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.ok()) << server.error();
    f.services.audio = audio.get();
  }
  PulseTestServer server{{{"desk", "Desk Mic", 16000, 1}}};
  std::unique_ptr<AudioHost> audio = make_pulse_host(server.address());
  dictate_test::DictateFixture f;
};

TEST_F(VoiceSoundServerTest, AServerThatStopsAnsweringIsSaidSoAndHoldsUpNothing) {
  f.services.start = nullptr;  // the real speech engine on that server
  f.services = real_services(f.services);
  const std::filesystem::path model = model_path(f.dir.path(), *model_by_name("base.en"));
  std::filesystem::create_directories(model.parent_path());
  ASSERT_TRUE(voice_tools::write_fake_whisper_model(model, voice_tools::FakeModelShape::small(), " Hello.").ok());
  f.set_voice_prefs([](VoicePrefs& v) { v.mic = "Desk Mic"; });
  const DictationHost host = f.host();
  ASSERT_EQ(voice_microphones(host).value(), Json::array({"Desk Mic"}));

  server.pause();
  {
    const auto [r, took] = timed([&] { return voice_microphones(host); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kNoAnswer);
    EXPECT_LT(took, kWellBefore);
  }
  {
    const auto [r, took] = timed([&] { return voice_set(host, {.mic = std::optional<std::string>("Desk Mic")}); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kNoAnswer);
    EXPECT_LT(took, kWellBefore);
    EXPECT_EQ(f.prefs_saved, 0);
  }
  EXPECT_EQ(current_voice_status(host)["reason"], kNoAnswer);

  // A start asks the server while it holds the voice gate; a quit meanwhile
  // waits for the gate, so for the start, and no longer than its limit.
  auto start = std::async(std::launch::async, [&] { return voice_session_run(host, "main"); });
  while (start.wait_for(0s) != std::future_status::ready && f.gate.try_lock()) {
    f.gate.unlock();
    std::this_thread::sleep_for(1ms);
  }
  const auto [quit, took] = timed([&] {
    stop_dictation(host);
    return true;
  });
  EXPECT_LT(took, kWellBefore);
  const auto started = start.get();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), std::string("no-mic: ") + kNoAnswer);
  EXPECT_FALSE(f.voice.with([](VoiceState& v) { return v.active.has_value(); }));

  // Once it answers again, so does everything.
  server.resume();
  EXPECT_EQ(voice_microphones(host).value(), Json::array({"Desk Mic"}));
}

// With the server silent only the first status waits, at most its limit
// (the program runs it off the windows' thread): the later ones, each when the
// question before has given up, say at once that the server did not answer
// and leave the asking to a thread of its own. Once the server answers
// again, so does the status.
TEST_F(VoiceSoundServerTest, OnlyTheFirstStatusWaitsOnASilentServer) {
  const DictationHost host = f.host();
  const Millis limit = host.services.mic_query_limit;
  EXPECT_EQ(current_voice_status(host)["state"], "needs-model");

  server.pause();
  {
    const auto [status, took] = timed([&] { return current_voice_status(host); });
    EXPECT_EQ(status["reason"], kNoAnswer);
    EXPECT_LT(took, kWellBefore);
  }
  for (int round = 1; round <= 3; ++round) {
    std::this_thread::sleep_for(kSoundServerAnswerLimit + 500ms);
    const auto [status, took] = timed([&] { return current_voice_status(host); });
    EXPECT_EQ(status["state"], "denied") << "round " << round;
    EXPECT_EQ(status["reason"], kNoAnswer) << "round " << round;
    EXPECT_LT(took, limit / 2) << "round " << round;
  }

  server.resume();
  std::string state;
  for (const auto until = Clock::now() + kWellBefore; state != "needs-model" && Clock::now() < until;) {
    std::this_thread::sleep_for(50ms);
    state = current_voice_status(host)["state"];
  }
  EXPECT_EQ(state, "needs-model");
}

}  // namespace
}  // namespace tolvey::voice
