#include "cards/protocol/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "cards/null/null_platform.h"
#include "cards/testing/manual_host.h"

namespace cardwick {
namespace {

using testing::ManualHost;

using std::chrono::milliseconds;

class SessionTest : public ::testing::Test {
 protected:
  SessionTest()
      : engine(clock, host, [this](int kind, double) { sounds.push_back(kind); }),
        session(engine, default_style(), std::make_shared<const EventSink>([this](const Event& e) {
                  std::lock_guard lock(mu);
                  events.push_back(write_event(e));
                })) {}

  Outcome run(std::string_view line) {
    auto cmd = command_from_json(line);
    EXPECT_TRUE(cmd.ok()) << line << ": " << cmd.error();
    return session.dispatch(*cmd);
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    return std::exchange(events, {});
  }
  // Waits until no card is registered (every responder has ended).
  bool settle() {
    for (int i = 0; i < 2000; ++i) {
      if (session.list_card_ids().empty()) return true;
      std::this_thread::sleep_for(milliseconds(5));
    }
    return false;
  }

  tolvey::FakeClock clock;
  ManualHost host;
  std::vector<int> sounds;
  std::mutex mu;
  std::vector<std::string> events;  // outlives the engine, whose notes report here
  Engine engine;
  Session session;
  NullPlatform platform{true};
};

TEST_F(SessionTest, AutomaticIdsCountEveryPostThatNeedsOne) {
  run(R"({"cmd":"post","title":"a"})");
  Outcome refused = run(R"({"cmd":"post","title":"  "})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.message, "post: a title or a body is needed");
  EXPECT_EQ(refused.id, "auto-2");
  run(R"({"cmd":"post","id":"   ","body":"b"})");
  EXPECT_EQ(take(), (std::vector<std::string>{R"({"event":"posted","id":"auto-1"})",
                                              R"({"event":"posted","id":"auto-3"})"}));
  EXPECT_TRUE(host.started);
}

TEST_F(SessionTest, IdsAreTrimmedAndClippedAndCloseClipsWithoutTrimming) {
  const std::string long_id(200, 'x');
  run(R"({"cmd":"post","title":"a","id":")" + long_id + R"("})");
  run(R"({"cmd":"post","title":"a","id":" pad "})");
  EXPECT_EQ(take(), (std::vector<std::string>{R"({"event":"posted","id":")" + long_id.substr(0, 128) + "\"}",
                                              R"({"event":"posted","id":"pad"})"}));
  run(R"({"cmd":"close","id":" pad "})");
  run(R"({"cmd":"close","id":"unknown"})");
  EXPECT_TRUE(take().empty());
  run(R"({"cmd":"close","id":")" + long_id + R"("})");
  EXPECT_EQ(take(), (std::vector<std::string>{R"({"event":"dismiss","id":")" + long_id.substr(0, 128) +
                                              R"(","how":"closed"})"}));
  run(R"({"cmd":"list"})");
  EXPECT_EQ(take(), (std::vector<std::string>{R"({"event":"cards","ids":["pad"]})"}));
}

TEST_F(SessionTest, ListWithNoCards) {
  run(R"(["list"])");
  EXPECT_EQ(take(), (std::vector<std::string>{R"({"event":"cards","ids":[]})"}));
}

TEST_F(SessionTest, RepostingALiveIdReplacesTheCardSilently) {
  run(R"({"cmd":"post","title":"a","id":"x"})");
  run(R"({"cmd":"post","title":"b","id":"x"})");
  run(R"({"cmd":"list"})");
  EXPECT_EQ(take(), (std::vector<std::string>{R"({"event":"posted","id":"x"})",
                                              R"({"event":"posted","id":"x"})",
                                              R"({"event":"cards","ids":["x"]})"}));
  EXPECT_EQ(engine.queued_notes(), 1u);
}

TEST_F(SessionTest, EndingsByWhereTheCardIsReleased) {
  run(R"({"cmd":"configure","max_cards":2})");
  run(R"({"cmd":"post","title":"a","id":"a"})");
  run(R"({"cmd":"post","title":"b","id":"b","timeout_ms":100000000})");
  run(R"({"cmd":"post","title":"c","id":"c","sticky":true})");  // pushes "a" out
  EXPECT_EQ(take(), (std::vector<std::string>{R"({"event":"posted","id":"a"})",
                                              R"({"event":"posted","id":"b"})",
                                              R"({"event":"dismiss","id":"a","how":"pushed"})",
                                              R"({"event":"posted","id":"c"})"}));
  // "b" is capped at 24 hours; it leaves then and ends 320 ms later.
  const MonoTime now = clock.mono();
  engine.notes_tick(platform, now + milliseconds(86'399'990));
  engine.notes_tick(platform, now + milliseconds(86'400'000));
  EXPECT_TRUE(take().empty());
  engine.notes_tick(platform, now + milliseconds(86'400'320));
  EXPECT_EQ(take(), (std::vector<std::string>{R"({"event":"dismiss","id":"b","how":"timeout"})"}));
  // Cards off: the rest close, and posts are refused.
  run(R"({"cmd":"post","title":"d","id":"d"})");
  run(R"({"cmd":"set_options","enabled":false})");
  EXPECT_EQ(take(), (std::vector<std::string>{R"({"event":"posted","id":"d"})",
                                              R"({"event":"dismiss","id":"c","how":"closed"})",
                                              R"({"event":"dismiss","id":"d","how":"closed"})"}));
  Outcome off = run(R"({"cmd":"post","title":"e"})");
  EXPECT_EQ(off.message, "not shown: cards are off (set_options enabled)");
  EXPECT_EQ(off.id, "auto-1");
}

TEST_F(SessionTest, ActivationsReportTheirEventOnce) {
  run(R"({"cmd":"post","title":"a","id":"a","actions":[{"id":" ","label":""},["second"],["third"]]})");
  run(R"({"cmd":"post","title":"b","id":"b","clickable":false})");
  run(R"({"cmd":"post","title":"c","id":"c"})");
  take();
  EXPECT_TRUE(engine.notes_activate(1, Activation::button, 0));
  EXPECT_TRUE(engine.notes_activate(2, Activation::click, 0));  // no click callback: dismiss
  EXPECT_TRUE(engine.notes_activate(3, Activation::click, 0));
  EXPECT_FALSE(engine.notes_activate(3, Activation::click, 0));
  ASSERT_TRUE(settle());
  auto got = take();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{R"({"event":"action","id":"a","action":"0"})",
                                           R"({"event":"click","id":"c"})",
                                           R"({"event":"dismiss","id":"b","how":"user"})"}));
}

TEST_F(SessionTest, ARacingClickAndCloseGiveExactlyOneEvent) {
  for (int i = 0; i < 200; ++i) {
    const std::string id = "r" + std::to_string(i);
    run(R"({"cmd":"post","title":"a","id":")" + id + "\"}");
    take();
    const std::uint64_t seq = static_cast<std::uint64_t>(i + 1);
    std::thread clicker([&] { engine.notes_activate(seq, Activation::click, 0); });
    run(R"({"cmd":"close","id":")" + id + "\"}");
    clicker.join();
    ASSERT_TRUE(settle());
    const auto got = take();
    ASSERT_EQ(got.size(), 1u) << i;
    EXPECT_TRUE(got[0] == R"({"event":"click","id":")" + id + "\"}" ||
                got[0] == R"({"event":"dismiss","id":")" + id + R"(","how":"closed"})")
        << got[0];
  }
}

TEST_F(SessionTest, ThumbnailProblemsAreReportedAndTheCardStillPosts) {
  run(R"({"cmd":"post","title":"a","id":"a","thumbnail":")" + std::string(4097, 'p') + "\"}");
  run(R"({"cmd":"post","title":"b","id":"b","thumbnail":"/nonexistent/x.png"})");
  run(R"({"cmd":"post","title":"c","id":"c","thumbnail":""})");
  EXPECT_EQ(take(), (std::vector<std::string>{
                        R"({"event":"error","message":"thumbnail: path too long","id":"a"})",
                        R"({"event":"posted","id":"a"})",
                        R"({"event":"error","message":"thumbnail: can't open the file","id":"b"})",
                        R"({"event":"posted","id":"b"})", R"({"event":"posted","id":"c"})"}));
}

TEST_F(SessionTest, SoundKindsAndConfettiOverride) {
  run(R"({"cmd":"post","title":"a","kind":"warn"})");
  run(R"({"cmd":"post","title":"a","kind":"error"})");
  run(R"({"cmd":"post","title":"a","actions":[["x"]]})");
  run(R"({"cmd":"post","title":"a"})");
  run(R"({"cmd":"post","title":"a","kind":"error","sound":false})");
  EXPECT_EQ(sounds, (std::vector<int>{2, 1, 2, 0}));
  run(R"({"cmd":"post","title":"a","kind":"success","confetti":true})");
  EXPECT_FALSE(engine.front_options().confetti);  // the override was for that post only
}

TEST_F(SessionTest, RefusedConfigureAndOptionsChangeNothing) {
  Outcome r = run(R"({"cmd":"configure","app_name":"New","dark":{"accent":{"warn":"bad"}}})");
  EXPECT_EQ(r.message, "dark.accent.warn: not a #rrggbb colour");
  EXPECT_FALSE(r.id);
  EXPECT_EQ(engine.style_snapshot().app_name, "Toast");
  r = run(R"({"cmd":"set_options","corner":"TOP-RIGHT","sound":false})");
  EXPECT_EQ(r.message, "corner: one of top-right, bottom-right, top-left, bottom-left");
  EXPECT_TRUE(engine.front_options().sound);
  EXPECT_TRUE(run(R"({"cmd":"configure","app_name":"Mail"})").ok);
  EXPECT_EQ(engine.style_snapshot().class_name, "MailToast");
  EXPECT_TRUE(run(R"(["quit"])").quit);
}

TEST_F(SessionTest, PumpCreatesAndDestroysWindowsThroughThePlatform) {
  run(R"({"cmd":"post","title":"a","id":"a","timeout_ms":1000})");
  engine.pump(platform, clock.mono());
  EXPECT_EQ(platform.windows(), (std::set<std::uint64_t>{1}));
  EXPECT_TRUE(platform.queue_timer_on());
  run(R"({"cmd":"close","id":"a"})");
  engine.pump(platform, clock.mono());
  EXPECT_FALSE(platform.queue_timer_on());
  clock.advance(milliseconds(1000));  // the card's exit is over
  engine.tick(platform, clock.mono());
  EXPECT_TRUE(platform.windows().empty());
  const auto calls = platform.calls();
  EXPECT_EQ(calls.front(), "work_area foreground");
  EXPECT_EQ(calls.back(), "frame_timer off");
}

}  // namespace
}  // namespace cardwick
