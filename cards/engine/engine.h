// The card engine: the single owner of the live notes and their cards. The
// session's thread changes it through the front operations; the card thread
// runs the pump, the queue timer and pointer input against a Platform.
//
//   Engine engine(tolvey::real_clock(), host);
//   engine.front_post(std::move(note));   // queues it and wakes the card thread
//
// Thread-safety: front_* on the commanding thread; pump, notes_tick and
// notes_activate on the card thread. The stack lock and the shared lock are
// never held together; notes are released under the shared lock on the thread
// that removed them, so the lock order is shared lock, then whatever a
// release takes (the session's registry, then the output queue).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cards/engine/card_host.h"
#include "cards/engine/platform.h"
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

struct NoteView {
  std::string title, body;
  std::vector<std::string> labels;
  std::uint64_t seq = 0, generation = 0;
  SharedThumbnail thumbnail;
  bool clickable = false, leaving = false;
  std::uint8_t kind = 0;
};

// One note's card as the card thread keeps it.
struct Card {
  Style style;
  std::uint64_t style_generation = 0;
  bool dark = false;
  NoteView content;
  double scale = 1.0;
  bool is_new = true, seen = false, leaving = false, shown = false;
};

struct StackState {
  std::map<std::uint64_t, Card> cards;
  std::vector<std::uint64_t> order;
  std::string corner = "top-right";
  Motion motion = clamp_motion(Motion{});
  Rect work_area;
  double scale = 1.0;
  bool expanded = false;
  std::uint64_t hovered = 0;
  bool queue_timer_on = false;
  bool reduce_motion = false;
  bool z_dirty = false;
};

struct PostResult {
  bool queued = false;
  std::optional<int> sound_kind;
  double volume = 0;
};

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
  void notes_tick(Platform& platform, MonoTime now);
  bool notes_activate(std::uint64_t seq, Activation kind, std::size_t index);
  Style style_snapshot();

  // Test and diagnosis helpers: copies taken under the locks.
  std::vector<std::uint64_t> card_seqs();
  std::size_t queued_notes();

 private:
  PostResult post_note(Note note, MonoTime now);  // under the shared lock
  bool configure(Style style);                    // under the shared lock
  void wake_or_start();

  tolvey::Clock& clock_;
  CardHost& host_;
  SoundFn sound_;
  std::mutex shared_mu_;
  SharedState shared_;
  std::mutex stack_mu_;
  StackState stack_;
};

}  // namespace cardwick
