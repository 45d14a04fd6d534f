// Card sounds played into a private PulseAudio daemon and heard on the
// monitor of its null output.
#include "cards/sound/pulse_player.h"

#include <gtest/gtest.h>
#include <pulse/simple.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "cards/sound/clips.h"
#include "cards/testing/silent_socket.h"
#include "voice/whisper/pulse_test_server.h"

namespace cardwick {
namespace {

// The loudest sample heard on the null output while `during` plays, within
// `seconds`; listening stops early once it passes `enough`. (The null output
// lets a new stream wait up to about two seconds.)
int loudest(const std::string& server, int seconds, int enough, const std::function<void()>& during) {
  pa_sample_spec spec{PA_SAMPLE_S16LE, 44100, 1};
  int error = 0;
  pa_simple* rec = pa_simple_new(server.c_str(), "test", PA_STREAM_RECORD, "out.monitor", "monitor",
                                 &spec, nullptr, nullptr, &error);
  if (!rec) return -1;
  during();
  int peak = 0;
  std::vector<std::int16_t> buf(4410);
  for (int blocks = 0; blocks < seconds * 10 && peak <= enough; ++blocks) {
    if (pa_simple_read(rec, buf.data(), buf.size() * 2, &error) < 0) break;
    for (std::int16_t s : buf) peak = std::max(peak, std::abs(int{s}));
  }
  pa_simple_free(rec);
  return peak;
}

TEST(PulsePlayer, PlaysClipsIntoTheOutput) {
  tolvey::voice::PulseTestServer server({});
  ASSERT_TRUE(server.ok()) << server.error();
  PulsePlayer player(server.address());
  CardSound sound(nullptr);
  EXPECT_EQ(loudest(server.address(), 1, 0, [] {}), 0);
  for (int kind : {2, 1, 0}) {
    EXPECT_GT(loudest(server.address(), 8, 1000, [&] { player.play(sound.clip(kind, 1.0)); }), 1000)
        << "kind " << kind;
  }
  // A sound that stops the one before still plays.
  EXPECT_GT(loudest(server.address(), 8, 1000, [&] {
              player.play(sound.clip(0, 0.6));
              player.play(sound.clip(1, 0.6));
            }),
            1000);
}

TEST(PulsePlayer, NoServerPlaysNothingAndReturns) {
  PulsePlayer player("unix:/nonexistent/pulse/native");
  CardSound sound(nullptr);
  player.play(sound.clip(0, 1.0));
  player.play(sound.clip(1, 1.0));
  SUCCEED();
}

// A server that takes the connection and never answers holds nothing up:
// each play returns at once (it used to wait 30 s for the connection).
TEST(PulsePlayer, AServerThatNeverAnswersHoldsUpNoPlay) {
  testing::SilentSocket silent;
  ASSERT_TRUE(silent.ok());
  CardSound sound(nullptr);
  const auto start = std::chrono::steady_clock::now();
  {
    PulsePlayer player(silent.address());
    for (int kind : {0, 1, 2}) player.play(sound.clip(kind, 1.0));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace cardwick
