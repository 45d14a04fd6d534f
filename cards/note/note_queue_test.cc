#include "cards/note/note_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace cardwick {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const MonoTime t0{std::chrono::hours(1)};

// A note whose release is counted, so tests see where and when it happens.
struct Tracked {
  std::shared_ptr<int> releases = std::make_shared<int>(0);
  Note make(std::string id, std::uint8_t kind = 0) {
    Note n;
    n.id = std::move(id);
    n.title = "t";
    n.kind = kind;
    auto counter = releases;
    // The dismiss callback owns a guard whose end counts one release.
    struct Guard {
      explicit Guard(std::shared_ptr<int> counter) : c(std::move(counter)) {}
      ~Guard() { ++*c; }
      std::shared_ptr<int> c;
    };
    auto guard = std::make_shared<Guard>(counter);
    n.dismiss = std::make_shared<const std::function<void()>>([guard] {});
    return n;
  }
};

// Advances a tick at a time (30 ms), as the card thread does, until `id`
// ends; gives the time from t0 when it ended.
milliseconds ends_after(NoteQueue& q, MonoTime start, milliseconds limit = milliseconds(60000)) {
  for (milliseconds t{0}; t <= limit; t += milliseconds(30)) {
    if (!notes_expire(q, start + t, false).empty()) return t;
  }
  return milliseconds(-1);
}

TEST(NoteQueue, DefaultTimeouts) {
  const struct {
    std::uint8_t kind;
    int buttons;
    milliseconds timeout;
    milliseconds want;
  } cases[] = {
      {0, 0, milliseconds(0), seconds(3)},  {1, 0, milliseconds(0), seconds(3)},
      {2, 0, milliseconds(0), seconds(6)},  {3, 0, milliseconds(0), seconds(6)},
      {2, 1, milliseconds(0), seconds(10)}, {0, 0, milliseconds(500), milliseconds(500)},
  };
  for (const auto& c : cases) {
    NoteQueue q;
    Note n;
    n.title = "t";
    n.kind = c.kind;
    n.timeout = c.timeout;
    n.buttons.resize(c.buttons);
    notes_push(q, std::move(n), t0);
    EXPECT_EQ(*q.notes[0].deadline - t0, c.want) << int(c.kind);
  }
}

TEST(NoteQueue, InfoNoteLeavesAtThreeSecondsAndEndsAfter320ms) {
  NoteQueue q;
  Tracked tr;
  notes_push(q, tr.make("a"), t0);
  EXPECT_TRUE(notes_expire(q, t0 + milliseconds(2990), false).empty());
  EXPECT_TRUE(notes_expire(q, t0 + seconds(3), false).empty());
  EXPECT_TRUE(q.notes[0].leaving_since);
  EXPECT_TRUE(notes_expire(q, t0 + milliseconds(3310), false).empty());
  auto ended = notes_expire(q, t0 + milliseconds(3320), false);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(*tr.releases, 0);
  ended.clear();
  EXPECT_EQ(*tr.releases, 1);
  EXPECT_TRUE(q.notes.empty());
}

TEST(NoteQueue, StickyNeverRunsOut) {
  NoteQueue q;
  Note n;
  n.title = "t";
  n.sticky = true;
  n.timeout = milliseconds(1000);
  notes_push(q, std::move(n), t0);
  EXPECT_FALSE(q.notes[0].deadline);
  EXPECT_EQ(ends_after(q, t0, seconds(100)), milliseconds(-1));
}

TEST(NoteQueue, SameIdReplacesInPlace) {
  NoteQueue q;
  Tracked first, second;
  const auto seq = notes_push(q, first.make("a"), t0);
  notes_push(q, first.make("b"), t0);
  notes_expire(q, t0 + seconds(3), false);  // "a" is leaving
  EXPECT_EQ(notes_push(q, second.make("a"), t0 + seconds(3)), seq);
  ASSERT_EQ(q.notes.size(), 2u);
  EXPECT_EQ(q.notes[0].seq, seq);
  EXPECT_EQ(q.notes[0].generation, 1u);
  EXPECT_FALSE(q.notes[0].leaving_since);
  EXPECT_EQ(*q.notes[0].deadline, t0 + seconds(6));
  EXPECT_EQ(*first.releases, 1);  // the old content, released during the push
  EXPECT_EQ(*second.releases, 0);
}

TEST(NoteQueue, EvictionPrefersTheOldestNonSticky) {
  for (bool both_sticky : {false, true}) {
    NoteQueue q;
    q.limit = 2;
    Tracked a, b;
    Note sticky = a.make("a");
    sticky.sticky = true;
    Note second = b.make("b");
    second.sticky = both_sticky;
    notes_push(q, std::move(sticky), t0);
    notes_push(q, std::move(second), t0);
    notes_push(q, Tracked().make("c"), t0);
    ASSERT_EQ(q.notes.size(), 2u);
    EXPECT_EQ(q.notes[0].note.id, both_sticky ? "b" : "a");
    EXPECT_EQ(q.notes[1].note.id, "c");
    EXPECT_EQ(*a.releases, both_sticky ? 1 : 0);
    EXPECT_EQ(*b.releases, both_sticky ? 0 : 1);
  }
}

TEST(NoteQueue, LoweredLimitEvictsDownOnTheNextPush) {
  NoteQueue q;
  for (int i = 0; i < 5; ++i) notes_push(q, Tracked().make(std::to_string(i)), t0);
  q.limit = 2;
  notes_push(q, Tracked().make("new"), t0);
  ASSERT_EQ(q.notes.size(), 2u);
  EXPECT_EQ(q.notes[0].note.id, "4");
  EXPECT_EQ(q.notes[1].seq, 6u);
}

TEST(NoteQueue, OpenStackHoldsDeadlines) {
  NoteQueue q;
  notes_push(q, Tracked().make("a"), t0);
  // Opened 0.2 s before the deadline and held 10 s.
  for (milliseconds t = milliseconds(2800); t < milliseconds(12800); t += milliseconds(30))
    EXPECT_TRUE(notes_expire(q, t0 + t, true).empty());
  const MonoTime closed = t0 + milliseconds(12800);
  const milliseconds left = ends_after(q, closed);
  EXPECT_GE(left, milliseconds(1500 + 320));
  EXPECT_LT(left, milliseconds(1500 + 320 + 60));
}

TEST(NoteQueue, LeavingNoteRevivesWhenTheStackOpens) {
  NoteQueue q;
  notes_push(q, Tracked().make("a"), t0);
  notes_expire(q, t0 + seconds(3), false);
  ASSERT_TRUE(q.notes[0].leaving_since);
  EXPECT_TRUE(notes_expire(q, t0 + milliseconds(3100), true).empty());
  EXPECT_FALSE(q.notes[0].leaving_since);
  EXPECT_EQ(*q.notes[0].deadline, t0 + milliseconds(4600));
}

TEST(NoteQueue, NormalizeAndTake) {
  Note n;
  n.title = "  ";
  n.body = " body ";
  n.buttons.resize(3);
  auto clean = normalize_note(n);
  ASSERT_TRUE(clean);
  EXPECT_EQ(clean->title, "body");
  EXPECT_EQ(clean->body, "");
  EXPECT_EQ(clean->buttons.size(), 2u);
  n.body = "\xE2\x80\x83";  // an em space is white space too
  EXPECT_FALSE(normalize_note(n));

  NoteQueue q;
  Note unnamed;
  unnamed.title = "t";
  notes_push(q, std::move(unnamed), t0);
  EXPECT_FALSE(notes_take(q, ""));  // an empty id never matches
  EXPECT_FALSE(notes_take(q, "x"));
  notes_push(q, Tracked().make("x"), t0);
  EXPECT_TRUE(notes_take(q, "x"));
  EXPECT_EQ(q.notes.size(), 1u);
}

TEST(NoteQueue, ChooseCallbackFallsBackToDismiss) {
  Note n;
  n.dismiss = std::make_shared<const std::function<void()>>([] {});
  n.buttons.push_back({"b", std::make_shared<const std::function<void()>>([] {})});
  EXPECT_EQ(choose_callback(n, Activation::click, 0), n.dismiss);
  EXPECT_EQ(choose_callback(n, Activation::button, 1), n.dismiss);
  EXPECT_EQ(choose_callback(n, Activation::button, 0), n.buttons[0].callback);
  n.click = std::make_shared<const std::function<void()>>([] {});
  EXPECT_EQ(choose_callback(n, Activation::click, 0), n.click);
  EXPECT_EQ(choose_callback(n, Activation::dismiss, 0), n.dismiss);
}

TEST(NoteQueue, SpawnedCallbackRunsOnItsOwnNamedThread) {
  std::atomic<bool> ran{false};
  std::string name;
  std::mutex mu;
  std::condition_variable cv;
  spawn_callback(std::make_shared<const std::function<void()>>([&] {
                   char buf[16] = {};
                   pthread_getname_np(pthread_self(), buf, sizeof buf);
                   std::lock_guard lock(mu);
                   name = buf;
                   ran = true;
                   cv.notify_all();
                 }),
                 "toast: ");
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, seconds(10), [&] { return ran.load(); }));
  EXPECT_EQ(name, "toast-callback");
  spawn_callback(nullptr, "toast: ");  // nothing to run: nothing happens
}

}  // namespace
}  // namespace cardwick
