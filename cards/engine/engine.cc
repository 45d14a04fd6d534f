#include "cards/engine/engine.h"

#include <algorithm>

namespace cardwick {
namespace {

// Destroys the notes one by one in queue order, so their endings are
// reported in that order.
void release_in_order(std::vector<QueuedNote>& notes) {
  for (QueuedNote& n : notes) QueuedNote released = std::move(n);
  notes.clear();
}

std::vector<NoteView> note_views(const NoteQueue& q, bool& any_timed) {
  std::vector<NoteView> views;
  any_timed = false;
  for (const QueuedNote& n : q.notes) {
    NoteView v;
    v.title = n.note.title;
    v.body = n.note.body;
    for (const NoteButton& b : n.note.buttons) v.labels.push_back(b.label);
    v.seq = n.seq;
    v.generation = n.generation;
    v.thumbnail = n.note.thumbnail;
    v.clickable = n.note.click != nullptr;
    v.leaving = n.leaving_since.has_value();
    v.kind = n.note.kind;
    if (n.deadline || n.leaving_since) any_timed = true;
    views.push_back(std::move(v));
  }
  return views;
}

}  // namespace

Engine::Engine(tolvey::Clock& clock, CardHost& host, SoundFn sound)
    : clock_(clock), host_(host), sound_(std::move(sound)) {
  shared_.style = apply_style(default_style());
  shared_.queue.limit = shared_.style.motion.max_cards;
  shared_.options = default_options();
}

void Engine::wake_or_start() {
  if (host_.running()) host_.wake();
  else host_.start(*this);
}

void Engine::front_set_options(Options options) {
  {
    std::lock_guard lock(shared_mu_);
    options = normalize_options(std::move(options));
    if (!options.enabled) {
      std::vector<QueuedNote> dropped = std::move(shared_.queue.notes);
      shared_.queue.notes.clear();
      release_in_order(dropped);  // still under the lock: reported as closed
    }
    shared_.options = std::move(options);
  }
  if (host_.running()) host_.wake();
}

PostResult Engine::post_note(Note note, MonoTime now) {
  PostResult r;
  if (!shared_.options.enabled) return r;  // `note` is released by the caller, under the lock
  std::optional<Note> clean = normalize_note(std::move(note));
  if (!clean) return r;
  if (shared_.options.sound && !clean->silent) {
    r.sound_kind = !clean->buttons.empty() || clean->kind == 2 ? 2 : clean->kind == 3 ? 1 : 0;
    r.volume = shared_.options.volume;
  }
  const bool success = clean->kind == 1;
  if (shared_.queue.notes.empty()) shared_.relayout = 2;
  else if (shared_.relayout == 0) shared_.relayout = 1;
  shared_.changed = true;
  const std::uint64_t seq = notes_push(shared_.queue, std::move(*clean), now);
  if (shared_.options.confetti && success &&
      std::find(shared_.confetti_requests.begin(), shared_.confetti_requests.end(), seq) ==
          shared_.confetti_requests.end()) {
    shared_.confetti_requests.push_back(seq);
  }
  r.queued = true;
  return r;
}

PostResult Engine::front_post(Note note) {
  PostResult r;
  {
    std::lock_guard lock(shared_mu_);
    Note held = std::move(note);  // destroyed before the lock is released
    r = post_note(std::move(held), clock_.mono());
  }
  if (r.sound_kind && sound_) sound_(*r.sound_kind, r.volume);
  if (r.queued) wake_or_start();
  return r;
}

void Engine::front_close(std::string_view id) {
  bool removed = false;
  {
    std::lock_guard lock(shared_mu_);
    std::optional<QueuedNote> taken = notes_take(shared_.queue, id);
    removed = taken.has_value();
  }  // `taken` is released before the lock: reported as closed
  if (removed) wake_or_start();
}

Options Engine::front_options() {
  std::lock_guard lock(shared_mu_);
  return shared_.options;
}

bool Engine::configure(Style style) {
  style = apply_style(std::move(style));
  if (style == shared_.style) return false;
  shared_.queue.limit = style.motion.max_cards;
  shared_.style = std::move(style);
  ++shared_.style_generation;
  return true;
}

void Engine::front_configure(Style style) {
  bool changed;
  {
    std::lock_guard lock(shared_mu_);
    changed = configure(std::move(style));
  }
  if (changed && host_.running()) host_.wake();
}

Style Engine::style_snapshot() {
  std::lock_guard lock(shared_mu_);
  return shared_.style;
}

void Engine::notes_tick(Platform& platform, MonoTime now) {
  bool expanded;
  {
    std::lock_guard lock(stack_mu_);
    expanded = stack_.expanded;
  }
  {
    std::lock_guard lock(shared_mu_);
    std::vector<QueuedNote> ended = notes_expire(shared_.queue, now, expanded);
    release_in_order(ended);  // on the card thread: reported as timeouts
  }
  pump(platform, now);
}

bool Engine::notes_activate(std::uint64_t seq, Activation kind, std::size_t index) {
  std::optional<QueuedNote> taken;
  std::string prefix;
  {
    std::lock_guard lock(shared_mu_);
    prefix = message_prefix(shared_.style.app_name);
    auto& notes = shared_.queue.notes;
    auto it = std::find_if(notes.begin(), notes.end(),
                           [seq](const QueuedNote& n) { return n.seq == seq; });
    if (it == notes.end()) return false;
    taken = std::move(*it);
    notes.erase(it);
  }
  spawn_callback(choose_callback(taken->note, kind, index), std::move(prefix));
  taken.reset();  // released here; the running callback holds its own share
  return true;
}

// Reconciles the cards with the queue. Layout, animation and confetti belong
// to the window-system stage; here a card's window is created when its note
// appears, shown at once, and destroyed when its note has ended or is leaving.
void Engine::pump(Platform& platform, MonoTime now) {
  (void)now;
  std::vector<NoteView> views;
  bool any_timed = false;
  bool changed;
  std::uint8_t relayout;
  std::string corner;
  Style style;
  std::uint64_t style_generation;
  {
    std::lock_guard lock(shared_mu_);
    views = note_views(shared_.queue, any_timed);
    changed = std::exchange(shared_.changed, false);
    relayout = std::exchange(shared_.relayout, 0);
    corner = shared_.options.corner;
    style = shared_.style;
    style_generation = shared_.style_generation;
    shared_.confetti_requests.clear();
  }

  std::lock_guard lock(stack_mu_);
  if (relayout != 0 && !views.empty()) {
    std::tie(stack_.work_area, stack_.scale) = platform.work_area(relayout == 2, stack_.work_area);
  }
  stack_.reduce_motion = platform.reduce_motion();
  stack_.corner = corner;
  stack_.motion = style.motion;
  const bool dark = style.scheme == Scheme::system ? platform.dark_theme() : style.scheme == Scheme::dark;

  for (auto& [seq, card] : stack_.cards) card.seen = false;
  std::vector<std::uint64_t> order;
  for (NoteView& view : views) {
    auto it = stack_.cards.find(view.seq);
    if (it == stack_.cards.end()) {
      if (view.leaving) continue;
      Card card;
      card.style = style;
      card.style_generation = style_generation;
      card.dark = dark;
      card.scale = stack_.scale;
      if (!platform.create_card_window(view.seq, style, 0, 0)) continue;  // tried again next pump
      it = stack_.cards.emplace(view.seq, std::move(card)).first;
    }
    Card& card = it->second;
    if (card.style_generation != style_generation || card.dark != dark) {
      card.style = style;
      card.style_generation = style_generation;
      card.dark = dark;
    }
    card.content = std::move(view);
    card.seen = !card.content.leaving;
    if (card.seen) order.push_back(card.content.seq);
  }
  for (auto it = stack_.cards.begin(); it != stack_.cards.end();) {
    if (it->second.seen) {
      if (!it->second.shown) {
        platform.show_window(it->first);
        it->second.shown = true;
        it->second.is_new = false;
      }
      ++it;
    } else {
      platform.destroy_card_window(it->first);
      it = stack_.cards.erase(it);
    }
  }
  stack_.order = std::move(order);
  if (stack_.order.empty()) stack_.expanded = false;
  if (changed) stack_.z_dirty = true;
  if (any_timed != stack_.queue_timer_on) {
    platform.queue_timer(any_timed);
    stack_.queue_timer_on = any_timed;
  }
}

std::vector<std::uint64_t> Engine::card_seqs() {
  std::lock_guard lock(stack_mu_);
  std::vector<std::uint64_t> out;
  for (const auto& [seq, card] : stack_.cards) out.push_back(seq);
  return out;
}

std::size_t Engine::queued_notes() {
  std::lock_guard lock(shared_mu_);
  return shared_.queue.notes.size();
}

}  // namespace cardwick
