// The engine's list of live notes: deadlines, replacement under the same id,
// eviction when full, expiry on the queue timer's ticks, and the callbacks a
// note runs when the person acts on it.
//
// A note ends in exactly one of two ways: one of its callbacks runs, or it is
// released (destroyed) without one. Where a release happens is part of the
// contract: the session tells timeouts, closes and evictions apart by it.
//
// Thread-safety: a NoteQueue is reached only under the engine's shared lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cards/protocol/thumbnail.h"
#include "common/clock.h"

namespace cardwick {

using tolvey::MonoTime;

// A shared, thread-safe callback; running one takes its own share, so it can
// outlive the note it came from.
using Callback = std::shared_ptr<const std::function<void()>>;

struct NoteButton {
  std::string label;
  Callback callback;
};

struct Note {
  std::string id;  // empty never matches another note
  std::string title;
  std::string body;
  std::vector<NoteButton> buttons;
  std::chrono::milliseconds timeout{0};  // zero: the note's default
  SharedThumbnail thumbnail;
  Callback click;
  Callback dismiss;
  bool silent = false;
  bool sticky = false;
  std::uint8_t kind = 0;  // 0 info, 1 success, 2 warn, 3 error
};

struct QueuedNote {
  Note note;
  std::optional<MonoTime> deadline;
  std::optional<MonoTime> leaving_since;
  std::uint64_t seq = 0;
  std::uint64_t generation = 0;
};

inline constexpr std::chrono::milliseconds kLeavingTime{320};
inline constexpr std::chrono::milliseconds kOpenStackGrace{1500};

struct NoteQueue {
  std::vector<QueuedNote> notes;  // oldest first, increasing seq
  std::uint64_t limit = 5;        // 0 reads as 5
  std::uint64_t last_seq = 0;
};

enum class Activation { dismiss = 1, click = 2, button = 3 };

// Trims the texts, moves a lone body into the title, keeps two buttons;
// nothing when the note has no text (it is then released here).
std::optional<Note> normalize_note(Note note);

std::chrono::milliseconds default_timeout(const Note& note);

// Queues the note, replacing one with the same id in place or evicting the
// oldest (non-sticky first) when full; replaced content and evicted notes are
// released before it returns. Gives the note's seq.
std::uint64_t notes_push(NoteQueue& queue, Note note, MonoTime now);

// Notes whose leaving time is over, in queue order. While `paused` (the stack
// is open) nothing ends and every deadline is at least 1.5 s away.
std::vector<QueuedNote> notes_expire(NoteQueue& queue, MonoTime now, bool paused);

// Removes the first note with this id; the removed note is returned for the
// caller to release. Nothing for an empty or unknown id.
std::optional<QueuedNote> notes_take(NoteQueue& queue, std::string_view id);

// The callback for an activation of the note: click falls back to dismiss,
// and so does a button index out of range.
Callback choose_callback(const Note& note, Activation kind, std::size_t index);

// Runs the callback once on a new thread "toast-callback" (not joined).
void spawn_callback(Callback callback, std::string prefix);

}  // namespace cardwick
