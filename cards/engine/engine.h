// The card engine: the single owner of the live notes and their cards. The
// session's thread changes it through the front operations; the card thread
// runs the pump, the timers and pointer input against a Platform.
//
//   Engine engine(tolvey::real_clock(), host);
//   engine.front_post(std::move(note));   // queues it and wakes the card thread
//   // on the card thread, when woken:
//   engine.pump(platform, clock.mono());
//
// Thread-safety: front_* on the commanding thread; every other entry on the
// card thread. The stack lock and the shared lock are never held together;
// notes are released under the shared lock on the thread that removed them,
// so the lock order is shared lock, then whatever a release takes (the
// session's registry, then the output queue).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cards/engine/animation.h"
#include "cards/engine/card_host.h"
#include "cards/engine/platform.h"
#include "cards/layout/layout.h"
#include "cards/note/note_queue.h"
#include "cards/style/style.h"
#include "common/clock.h"

namespace cardwick {

// Plays a posted note's sound kind (0, 1 or 2) at a volume; never waits.
using SoundFn = std::function<void(int kind, double volume)>;

struct SharedState {
  NoteQueue queue;
  Style style;
  Options options;
  std::vector<std::uint64_t> confetti_requests;
  std::uint64_t style_generation = 0;
  bool changed = false;
  std::uint8_t relayout = 0;  // 0 nothing, 1 the stack's monitor, 2 the foreground's
};

// The pump's copy of one queued note.
struct NoteView {
  std::string title, body;
  std::vector<std::string> labels;
  std::uint64_t seq = 0, generation = 0;
  SharedThumbnail thumbnail;
  bool clickable = false, leaving = false;
  std::uint8_t kind = 0;
};

// Pointer event kinds as the window side reports them.
enum class PointerKind { move = 0, leave = 1, press = 2, release = 3, secondary_release = 4,
                         capture_lost = 5 };

enum class DragMode { undecided = 0, swipe = 1, scroll = 2, resist = 3 };

// The one body press and its drag.
struct Press {
  std::uint64_t seq = 0;
  Point press, last;  // screen pixels
  MonoTime sample{};
  double velocity = 0;  // horizontal, pixels per millisecond
  std::int32_t steps = 0;
  DragMode mode = DragMode::undecided;
};

// One note's card as the card thread keeps it.
struct Card {
  Style style;
  std::uint64_t style_generation = 0;
  bool dark = false;
  NoteView content;
  std::optional<double> measured_scale;  // none: never measured
  CardGeometry geometry;

  StackSlot target;
  CardAnimation animation;
  std::optional<Rect> moved;  // last rectangle given to move_window
  bool styled = false;        // apply_window_style ran at least once
  std::int32_t styled_width = 0, styled_height = 0;
  bool styled_collapsed = false;
  std::uint8_t alpha = 0;  // last given to set_alpha

  HitPart hover_part, press_part;
  bool is_new = true, seen = false, leaving = false, held = false, hovered = false,
       shown = false;
};

struct StackState {
  std::map<std::uint64_t, Card> cards;
  std::vector<std::uint64_t> order;
  std::vector<std::uint64_t> topmost;
  std::string corner = "top-right";
  Motion motion = clamp_motion(Motion{});
  Rect work_area;
  double scale = 1.0;
  bool overflow = false;
  std::uint64_t offset = 0, hidden = 0;
  Rect bounds;
  bool expanded = false;
  std::optional<MonoTime> collapse_at, hold_until, last_wheel_step;
  std::optional<Press> press;
  std::uint64_t hovered = 0;
  bool queue_timer_on = false;
  bool reduce_motion = false;
  bool z_dirty = false;
  bool frame_timer_on = false, wheel_hook_on = false;
};

struct PostResult {
  bool queued = false;
  std::optional<int> sound_kind;
  double volume = 0;
};

// Stack operations on the card thread's half, under the stack lock.
void engine_order(StackState& s, MonoTime now);
void engine_arrange(StackState& s, Platform& platform, MonoTime now);
// Starts a move or snap-back animation from `from` to `to`.
void start_move(Card& card, Pose from, Pose to, const Motion& motion, MonoTime now);
void start_leave(Card& card, bool fling, double direction, const std::string& corner,
                 double scale, const Motion& motion, MonoTime now);
CardView card_view(const Card& card);
HitPart hit_test(std::int32_t x, std::int32_t y, const Rect& close, const std::vector<Rect>& buttons);

class Engine {
 public:
  Engine(tolvey::Clock& clock, CardHost& host, SoundFn sound = {});
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Front operations: the commanding thread.
  void front_set_options(Options options);
  PostResult front_post(Note note);
  void front_close(std::string_view id);
  Options front_options();
  void front_configure(Style style);

  // Card-thread entries.
  void pump(Platform& platform, MonoTime now);
  void notes_tick(Platform& platform, MonoTime now);  // the queue timer: expiry, then the pump
  void tick(Platform& platform, MonoTime now);        // the frame timer
  // True when an activation removed a note; the caller then wakes the pump.
  bool pointer(Platform& platform, std::uint64_t seq, PointerKind kind, std::int32_t x,
               std::int32_t y, MonoTime now);
  // True when the stack scrolled; `down` is a turn toward the person.
  bool wheel(Platform& platform, bool down, MonoTime now);
  bool notes_activate(std::uint64_t seq, Activation kind, std::size_t index);
  // The display, work area or scale changed: the next pump asks again.
  void display_changed();
  // Whether the stack is open and holds the screen point (for wheel routing).
  bool open_stack_holds(Point p);
  Style style_snapshot();

  // Test and diagnosis helpers: copies taken under the locks.
  std::vector<std::uint64_t> card_seqs();
  std::size_t queued_notes();
  StackState stack_copy();

 private:
  PostResult post_note(Note note, MonoTime now);  // under the shared lock
  bool configure(Style style);                    // under the shared lock
  void wake_or_start();
  void rebuild(Card& card, Platform& platform, double scale);
  void collapse_now(MonoTime now);
  void collapse_when_due(MonoTime now);
  void drag(Point p, MonoTime now);

  tolvey::Clock& clock_;
  CardHost& host_;
  SoundFn sound_;
  std::mutex shared_mu_;
  SharedState shared_;
  std::mutex stack_mu_;
  StackState stack_;
};

}  // namespace cardwick
