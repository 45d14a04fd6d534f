#include "cards/engine/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "cards/testing/fake_platform.h"
#include "cards/testing/manual_host.h"

namespace cardwick {
namespace {

using testing::ManualHost;

using namespace std::chrono_literals;
using testing::FakePlatform;

// What the person did to the notes, as their callbacks report it.
struct Outcomes {
  std::mutex mu;
  std::vector<std::string> list;
  void add(std::string s) {
    std::lock_guard lock(mu);
    list.push_back(std::move(s));
  }
  std::vector<std::string> wait(std::size_t n) {
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard lock(mu);
        if (list.size() >= n) return list;
      }
      std::this_thread::sleep_for(1ms);
    }
    std::lock_guard lock(mu);
    return list;
  }
};

class EngineTest : public ::testing::Test {
 protected:
  EngineTest() : engine(clock, host, [this](int kind, double) { sounds.push_back(kind); }) {}

  Note note(std::string id, std::uint8_t kind = 0, std::vector<std::string> buttons = {}) {
    Note n;
    n.id = id;
    n.title = "Title " + id;
    n.kind = kind;
    n.sticky = true;
    auto cb = [this, id](std::string what) {
      // The callback runs on a thread of its own that may outlive the test.
      return std::make_shared<const std::function<void()>>(
          [out = outcomes, id, what] { out->add(what + " " + id); });
    };
    n.click = cb("click");
    n.dismiss = cb("dismiss");
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      n.buttons.push_back(NoteButton{buttons[i], cb("button" + std::to_string(i))});
    }
    return n;
  }
  std::uint64_t post(Note n) {
    engine.front_post(std::move(n));
    engine.pump(platform, clock.mono());
    return engine.card_seqs().back();
  }
  // Lets every animation end.
  void settle() {
    clock.advance(1s);
    engine.tick(platform, clock.mono());
  }
  const Rect& rect(std::uint64_t seq) { return platform.windows.at(seq).rect; }
  bool pointer(std::uint64_t seq, PointerKind kind, std::int32_t sx, std::int32_t sy) {
    const Rect& r = rect(seq);
    return engine.pointer(platform, seq, kind, sx - r.left, sy - r.top, clock.mono());
  }
  // A press on the card's body at (dx, dy) from its left edge and middle,
  // moved horizontally in `steps` of `each` pixels, 20 ms apart, then released.
  bool swipe(std::uint64_t seq, int steps, int each) {
    const Rect r = rect(seq);
    const int x = r.left + 60, y = r.top + (r.bottom - r.top) / 2;
    pointer(seq, PointerKind::move, x, y);
    pointer(seq, PointerKind::press, x, y);
    for (int i = 1; i <= steps; ++i) {
      clock.advance(20ms);
      pointer(seq, PointerKind::move, x + i * each, y);
    }
    clock.advance(200ms);  // released slowly
    pointer(seq, PointerKind::move, x + steps * each, y);
    return pointer(seq, PointerKind::release, x + steps * each, y);
  }

  tolvey::FakeClock clock;
  ManualHost host;
  FakePlatform platform;
  std::vector<int> sounds;
  std::shared_ptr<Outcomes> outcomes = std::make_shared<Outcomes>();
  Engine engine;
};

TEST_F(EngineTest, ACardEntersAtItsSlotAtScaleOneAndAHalf) {
  platform.scale = 1.5;
  const std::uint64_t seq = post(note("a"));
  EXPECT_EQ(platform.take(), (std::vector<std::string>{
                                 "work_area foreground", "create 1", "style 1", "move 1", "alpha 1 0",
                                 "show 1", "topmost", "frame_timer on"}));
  // Starts smaller, transparent, moved toward the right edge.
  EXPECT_GT(rect(seq).left, 1920 - 30 - 510);
  settle();
  EXPECT_EQ(rect(seq), (Rect{1920 - 30 - 510, 30, 1920 - 30, 30 + 66}));
  EXPECT_EQ(platform.windows.at(seq).alpha, 245);
  EXPECT_FALSE(platform.frame_timer_on);
  const CardView& v = *platform.windows.at(seq).view;
  EXPECT_EQ(v.width, 510);
  EXPECT_DOUBLE_EQ(v.text_scale, 1.5);
  EXPECT_EQ(v.title, "Title a");
  EXPECT_TRUE(v.dark);
}

TEST_F(EngineTest, NewerCardsStackBelowAndOnTop) {
  const std::uint64_t a = post(note("a"));
  platform.take();
  const std::uint64_t b = post(note("b"));
  settle();
  EXPECT_LT(rect(a).top, rect(b).top);
  EXPECT_EQ(platform.topmost, (std::vector<std::uint64_t>{a, b}));
  // Only the first post asks for the foreground's monitor; later ones keep the stack's.
  EXPECT_EQ(platform.take("work_area"), (std::vector<std::string>{"work_area current"}));
}

TEST_F(EngineTest, AReplacedNoteKeepsItsCardAndIsRebuilt) {
  const std::uint64_t seq = post(note("a"));
  settle();
  platform.take();
  Note again = note("a");
  again.title = "Changed";
  engine.front_post(std::move(again));
  engine.pump(platform, clock.mono());
  EXPECT_EQ(engine.card_seqs(), (std::vector<std::uint64_t>{seq}));
  const auto calls = platform.take();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "create 1"), 0);
  EXPECT_EQ(platform.windows.at(seq).view->title, "Changed");
  EXPECT_FALSE(platform.frame_timer_on);  // no entry animation
}

TEST_F(EngineTest, ConfettiFiresOnceForAShownSuccessCard) {
  Options o;
  o.confetti = true;
  engine.front_set_options(o);
  const std::uint64_t seq = post(note("a", 1));
  ASSERT_EQ(platform.confetti.size(), 1u);
  settle();
  EXPECT_EQ(platform.confetti[0].first.right - platform.confetti[0].first.left, 340);
  engine.pump(platform, clock.mono());
  EXPECT_EQ(platform.confetti.size(), 1u);
  // A success card whose window cannot be made: no confetti later.
  platform.refuse_windows.insert(seq + 1);
  engine.front_post(note("b", 1));
  engine.pump(platform, clock.mono());
  platform.refuse_windows.clear();
  engine.pump(platform, clock.mono());
  EXPECT_EQ(platform.confetti.size(), 1u);
  EXPECT_EQ(engine.card_seqs().size(), 2u);  // the note got its card on the next pump
}

TEST_F(EngineTest, SoundKindsAndPostsWhileOff) {
  engine.front_post(note("w", 2));
  engine.front_post(note("e", 3));
  engine.front_post(note("i", 0, {"Open"}));
  engine.front_post(note("s", 1));
  EXPECT_EQ(sounds, (std::vector<int>{2, 1, 2, 0}));
  engine.pump(platform, clock.mono());
  settle();
  Options off;
  off.enabled = false;
  engine.front_set_options(off);
  EXPECT_EQ(outcomes->list.size(), 0u);  // released without a callback (the session reports closed)
  EXPECT_EQ(engine.queued_notes(), 0u);
  const int wakes = host.wakes;
  const PostResult r = engine.front_post(note("x", 2));
  EXPECT_FALSE(r.queued);
  EXPECT_EQ(host.wakes, wakes);
  EXPECT_EQ(sounds.size(), 4u);
  engine.pump(platform, clock.mono());
  settle();
  EXPECT_TRUE(platform.windows.empty());
  EXPECT_TRUE(engine.card_seqs().empty());
}

TEST_F(EngineTest, TheSameStyleTwiceWakesOnceAndThemeChangesRestyle) {
  host.started = true;
  Style s = default_style();
  s.app_name = "Mail";
  engine.front_configure(s);
  engine.front_configure(s);
  EXPECT_EQ(host.wakes, 1);
  s.scheme = Scheme::system;
  engine.front_configure(s);
  const std::uint64_t seq = post(note("a"));
  settle();
  EXPECT_TRUE(platform.windows.at(seq).view->dark);
  platform.dark = false;
  engine.pump(platform, clock.mono());
  settle();
  EXPECT_FALSE(platform.windows.at(seq).view->dark);
}

TEST_F(EngineTest, HoverOpensTheStackAndLeavingClosesIt) {
  std::vector<std::uint64_t> seqs;
  for (const char* id : {"a", "b", "c", "d", "e"}) seqs.push_back(post(note(id)));
  settle();
  const Rect oldest = rect(seqs[0]);
  EXPECT_LT(oldest.right - oldest.left, 340);  // behind the pile's front
  const Rect front = rect(seqs[4]);
  pointer(seqs[4], PointerKind::move, front.left + 100, front.top + 10);
  settle();
  const StackState s = engine.stack_copy();
  EXPECT_TRUE(s.expanded);
  EXPECT_TRUE(platform.wheel_hook_on);
  EXPECT_TRUE(platform.frame_timer_on);
  EXPECT_EQ(rect(seqs[0]).right - rect(seqs[0]).left, 340);  // every card in full
  EXPECT_EQ(platform.windows.at(seqs[4]).view->hover_part.kind, HitPart::Kind::body);
  // The pointer goes elsewhere: the next tick closes the stack.
  platform.cursor = Point{10, 500};
  pointer(seqs[4], PointerKind::leave, 0, 0);
  settle();
  EXPECT_FALSE(engine.stack_copy().expanded);
  EXPECT_FALSE(platform.wheel_hook_on);
  EXPECT_FALSE(platform.frame_timer_on);
}

// The first move over a closed stack opens it, and the part under the
// pointer is the one of the opened card: a card that was collapsed in the
// pile is in full by then.
TEST_F(EngineTest, TheFirstMoveOverAClosedStackHoversThePartOfTheOpenedCard) {
  std::vector<std::uint64_t> seqs;
  for (const char* id : {"a", "b", "c", "d", "e"}) seqs.push_back(post(note(id, 0, {"Open"})));
  settle();
  struct Case {
    const char* what;
    std::size_t card;
    int dx, dy;  // from the card window's top-left corner
    HitPart::Kind want;
  };
  const Case cases[] = {
      {"the collapsed card behind the pile's front, its body", 0, 60, 4, HitPart::Kind::body},
      {"the pile's front card, its body", 1, 60, 10, HitPart::Kind::body},
      {"the newest card, its close button", 4, 340 - 17, 17, HitPart::Kind::close},
      {"the newest card, its body", 4, 60, 20, HitPart::Kind::body},
  };
  ASSERT_TRUE(engine.stack_copy().cards.at(seqs[0]).target.collapsed);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(engine.stack_copy().expanded);
    const std::uint64_t seq = seqs[c.card];
    const Rect r = rect(seq);
    pointer(seq, PointerKind::move, r.left + c.dx, r.top + c.dy);
    const StackState s = engine.stack_copy();
    EXPECT_TRUE(s.expanded);
    EXPECT_EQ(s.hovered, seq);
    EXPECT_EQ(s.cards.at(seq).hover_part.kind, c.want);
    EXPECT_EQ(platform.windows.at(seq).view->hover_part.kind, c.want);  // cursor and colour
    // The pointer goes away: the stack closes again.
    platform.cursor = Point{10, 900};
    pointer(seq, PointerKind::leave, 0, 0);
    settle();
    platform.cursor.reset();
  }
}

TEST_F(EngineTest, SwipesFlingOrSnapBack) {
  const std::uint64_t a = post(note("a"));
  settle();
  const Rect home = rect(a);
  EXPECT_FALSE(swipe(a, 10, 10));  // 100 DIP, slow: back to the slot
  settle();
  EXPECT_EQ(rect(a), home);
  EXPECT_EQ(engine.queued_notes(), 1u);
  EXPECT_TRUE(swipe(a, 12, 10));  // 120 DIP: flung to the right
  EXPECT_EQ(outcomes->wait(1), (std::vector<std::string>{"dismiss a"}));
  EXPECT_GT(rect(a).left, home.left);
  engine.pump(platform, clock.mono());
  settle();
  EXPECT_TRUE(platform.windows.empty());

  // A fast short swipe: 2 steps of 15 px in 20 ms each is 0.75 px/ms.
  const std::uint64_t b = post(note("b"));
  settle();
  const Rect r = rect(b);
  const int x = r.left + 60, y = r.top + 20;
  pointer(b, PointerKind::press, x, y);
  clock.advance(20ms);
  pointer(b, PointerKind::move, x + 15, y);
  clock.advance(20ms);
  pointer(b, PointerKind::move, x + 30, y);
  EXPECT_TRUE(pointer(b, PointerKind::release, x + 30, y));
  EXPECT_EQ(outcomes->wait(2).back(), "dismiss b");
}

TEST_F(EngineTest, ClicksButtonsCloseAndRightClicks) {
  const std::uint64_t a = post(note("a", 0, {"Open", "Later"}));
  settle();
  const Rect r = rect(a);
  const CardView v = *platform.windows.at(a).view;
  auto at = [&](const Rect& part) { return Point{r.left + (part.left + part.right) / 2, r.top + (part.top + part.bottom) / 2}; };

  // Press on close, move off it, release on the body: nothing.
  Point close = at(v.close_rect);
  pointer(a, PointerKind::press, close.x, close.y);
  EXPECT_FALSE(pointer(a, PointerKind::release, r.left + 60, r.top + 20));
  // A 10 px jiggle on the body still clicks.
  pointer(a, PointerKind::press, r.left + 60, r.top + 20);
  clock.advance(20ms);
  pointer(a, PointerKind::move, r.left + 70, r.top + 20);
  clock.advance(20ms);
  pointer(a, PointerKind::move, r.left + 60, r.top + 20);
  EXPECT_TRUE(pointer(a, PointerKind::release, r.left + 60, r.top + 20));
  EXPECT_EQ(outcomes->wait(1), (std::vector<std::string>{"click a"}));

  const std::uint64_t b = post(note("b", 0, {"Open", "Later"}));
  settle();
  const Point second = at(platform.windows.at(b).view->button_areas[1]);
  const Rect rb = rect(b);
  pointer(b, PointerKind::press, rb.left + (second.x - r.left), rb.top + (second.y - r.top));
  EXPECT_TRUE(pointer(b, PointerKind::release, rb.left + (second.x - r.left), rb.top + (second.y - r.top)));
  EXPECT_EQ(outcomes->wait(2).back(), "button1 b");

  const std::uint64_t c = post(note("c"));
  settle();
  EXPECT_TRUE(pointer(c, PointerKind::secondary_release, rect(c).left + 5, rect(c).top + 5));
  EXPECT_EQ(outcomes->wait(3).back(), "dismiss c");
  engine.pump(platform, clock.mono());
  // A leaving card ignores presses and releases.
  EXPECT_FALSE(pointer(c, PointerKind::press, rect(c).left + 5, rect(c).top + 5));
  EXPECT_FALSE(pointer(c, PointerKind::release, rect(c).left + 5, rect(c).top + 5));
}

TEST_F(EngineTest, ACollapsedCardIgnoresRightClicks) {
  std::vector<std::uint64_t> seqs;
  for (const char* id : {"a", "b", "c", "d", "e"}) seqs.push_back(post(note(id)));
  settle();
  ASSERT_TRUE(engine.stack_copy().cards.at(seqs[0]).target.collapsed);
  EXPECT_FALSE(pointer(seqs[0], PointerKind::secondary_release, rect(seqs[0]).left + 5, rect(seqs[0]).top + 2));
  EXPECT_EQ(engine.queued_notes(), 5u);
}

TEST_F(EngineTest, TheWheelScrollsAnOverflowingOpenStackOneStepAtATime) {
  platform.work = Rect{0, 0, 1000, 300};
  Style s = default_style();
  s.motion.max_cards = 10;
  engine.front_configure(s);
  std::vector<std::uint64_t> seqs;
  for (int i = 0; i < 6; ++i) seqs.push_back(post(note(std::string(1, char('a' + i)))));
  settle();
  EXPECT_FALSE(engine.wheel(platform, true, clock.mono()));  // closed: nothing
  const Rect front = rect(seqs[5]);
  pointer(seqs[5], PointerKind::move, front.left + 100, front.top + 10);
  StackState st = engine.stack_copy();
  EXPECT_TRUE(st.overflow);
  EXPECT_EQ(st.hidden, 4u);
  EXPECT_EQ(st.offset, 4u);
  EXPECT_TRUE(engine.open_stack_holds(Point{st.bounds.left, st.bounds.top}));
  EXPECT_FALSE(engine.open_stack_holds(Point{st.bounds.right, st.bounds.top}));  // the right edge is outside
  // Top corner: a turn away from the person shows the older cards.
  EXPECT_TRUE(engine.wheel(platform, false, clock.mono()));
  clock.advance(50ms);
  EXPECT_FALSE(engine.wheel(platform, false, clock.mono()));
  clock.advance(50ms);
  EXPECT_TRUE(engine.wheel(platform, false, clock.mono()));
  EXPECT_EQ(engine.stack_copy().offset, 2u);
}

TEST_F(EngineTest, TheWheelDoesNothingWhenTheOpenStackFits) {
  const std::uint64_t a = post(note("a"));
  post(note("b"));
  settle();
  pointer(a, PointerKind::move, rect(a).left + 100, rect(a).top + 10);
  EXPECT_TRUE(engine.stack_copy().expanded);
  EXPECT_FALSE(engine.wheel(platform, true, clock.mono()));
}

TEST_F(EngineTest, AFlingFromAnOpenStackHoldsItOpen) {
  const std::uint64_t a = post(note("a"));
  const std::uint64_t b = post(note("b"));
  settle();
  pointer(b, PointerKind::move, rect(b).left + 100, rect(b).top + 10);
  ASSERT_TRUE(engine.stack_copy().expanded);
  platform.cursor = Point{10, 900};
  EXPECT_TRUE(swipe(b, 13, 10));
  engine.pump(platform, clock.mono());
  clock.advance(800ms);
  engine.tick(platform, clock.mono());
  EXPECT_TRUE(engine.stack_copy().expanded);
  clock.advance(500ms);
  engine.tick(platform, clock.mono());
  EXPECT_FALSE(engine.stack_copy().expanded);
  EXPECT_EQ(engine.card_seqs(), (std::vector<std::uint64_t>{a}));
}

TEST_F(EngineTest, ReducedMotionJumpsToTheEnd) {
  platform.reduce = true;
  const std::uint64_t a = post(note("a"));
  EXPECT_EQ(rect(a), (Rect{1920 - 20 - 340, 20, 1900, 20 + 44}));
  EXPECT_EQ(platform.windows.at(a).alpha, 245);
  EXPECT_FALSE(platform.frame_timer_on);
  engine.front_close("a");
  engine.pump(platform, clock.mono());
  EXPECT_TRUE(platform.windows.empty());
}

TEST_F(EngineTest, ExpiredNotesLeaveAndTheQueueTimerFollowsDeadlines) {
  Note n = note("a");
  n.sticky = false;
  n.timeout = 1000ms;
  const std::uint64_t a = post(std::move(n));
  EXPECT_TRUE(platform.queue_timer_on);
  clock.advance(1100ms);
  engine.notes_tick(platform, clock.mono());  // leaving: the card animates out
  EXPECT_TRUE(engine.stack_copy().cards.at(a).leaving);
  clock.advance(400ms);
  engine.notes_tick(platform, clock.mono());
  settle();
  EXPECT_TRUE(platform.windows.empty());
  EXPECT_FALSE(platform.queue_timer_on);
  EXPECT_EQ(engine.queued_notes(), 0u);
}

TEST_F(EngineTest, APostBeforeTheCardThreadStartsIt) {
  engine.front_post(note("a"));
  EXPECT_TRUE(host.started);
  EXPECT_EQ(host.wakes, 0);
  engine.front_post(note("b"));
  EXPECT_EQ(host.wakes, 1);
}

}  // namespace
}  // namespace cardwick
