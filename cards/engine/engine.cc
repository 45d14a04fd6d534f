#include "cards/engine/engine.h"

#include <algorithm>
#include <cmath>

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

void Engine::rebuild(Card& card, Platform& platform, double scale) {
  const NoteView& c = card.content;
  card.measured_scale = scale;
  unsigned lines = 0;
  if (!c.body.empty()) {
    const std::int32_t width = px(340, scale) - (px(40, scale) + px(14, scale));
    lines = std::clamp(platform.measure_text(c.body, width, scale), 1u, 2u);
  }
  std::vector<std::int32_t> widths;
  for (const std::string& label : c.labels) {
    std::optional<std::int32_t> w = platform.measure_line(label, scale);
    if (!w) {
      widths.assign(c.labels.size(), 0);  // one failure: every label counts as 0
      break;
    }
    widths.push_back(*w);
  }
  std::optional<std::pair<std::uint32_t, std::uint32_t>> thumb;
  if (c.thumbnail && c.thumbnail->width > 0 && c.thumbnail->height > 0) {
    thumb = std::pair{c.thumbnail->width, c.thumbnail->height};
  }
  card.geometry = card_geometry(scale, card.style.corner_radius, lines, thumb, widths);
  card.styled = false;
}

// Reconciles the cards with the queue: one pass for every change since the
// last pump.
void Engine::pump(Platform& platform, MonoTime now) {
  std::vector<NoteView> views;
  bool any_timed = false;
  bool changed;
  std::uint8_t relayout;
  std::string corner;
  Style style;
  std::uint64_t style_generation;
  std::vector<std::uint64_t> confetti;
  {
    std::lock_guard lock(shared_mu_);
    views = note_views(shared_.queue, any_timed);
    changed = std::exchange(shared_.changed, false);
    relayout = std::exchange(shared_.relayout, 0);
    corner = shared_.options.corner;
    style = shared_.style;
    style_generation = shared_.style_generation;
    confetti = std::exchange(shared_.confetti_requests, {});
  }

  std::lock_guard lock(stack_mu_);
  StackState& s = stack_;
  if (relayout != 0 && !views.empty()) {
    std::tie(s.work_area, s.scale) = platform.work_area(relayout == 2, s.work_area);
    if (!(s.scale > 0) || !std::isfinite(s.scale)) s.scale = 1.0;
  }
  s.reduce_motion = platform.reduce_motion();
  s.corner = corner;
  s.motion = style.motion;
  const bool dark =
      style.scheme == Scheme::system ? platform.dark_theme() : style.scheme == Scheme::dark;

  for (auto& [seq, card] : s.cards) card.seen = false;
  std::vector<std::uint64_t> order;
  for (NoteView& view : views) {
    auto node = s.cards.extract(view.seq);
    const bool is_new = node.empty();
    if (is_new && view.leaving) continue;  // its window never came; nothing to animate out
    Card fresh;
    Card& card = is_new ? fresh : node.mapped();
    bool restyled = false;
    if (is_new) {
      card.style = style;
      card.style_generation = style_generation;
      card.dark = dark;
      card.is_new = true;
      card.animation.start = now;
    } else if (card.style_generation != style_generation || card.dark != dark) {
      card.style = style;
      card.style_generation = style_generation;
      card.dark = dark;
      restyled = true;
    }
    const bool rebuilt = is_new || restyled || card.content.generation != view.generation ||
                         card.measured_scale != s.scale;
    if (rebuilt) {
      card.content = std::move(view);
      rebuild(card, platform, s.scale);
    } else {
      card.content.leaving = view.leaving;
    }
    if (is_new && !platform.create_card_window(card.content.seq, card.style,
                                               card.geometry.width, card.geometry.height)) {
      continue;  // the note stays queued; the next pump tries again
    }
    if (rebuilt) card.hovered = card.content.seq == s.hovered;
    card.seen = true;
    const std::uint64_t seq = card.content.seq;
    if (card.content.leaving) {
      if (!card.leaving) start_leave(card, false, 0, s.corner, s.scale, s.motion, now);
    } else {
      card.leaving = false;
      order.push_back(seq);
    }
    if (is_new) s.cards.emplace(seq, std::move(card));
    else s.cards.insert(std::move(node));
  }
  for (auto& [seq, card] : s.cards) {
    if (!card.seen && !card.leaving) start_leave(card, false, 0, s.corner, s.scale, s.motion, now);
  }
  if (s.hovered != 0) {
    auto it = s.cards.find(s.hovered);
    if (it == s.cards.end() || it->second.leaving) s.hovered = 0;
  }
  if (s.press) {
    auto it = s.cards.find(s.press->seq);
    if (it == s.cards.end() || it->second.leaving) s.press.reset();
  }
  s.order = std::move(order);
  if (s.order.empty()) {
    s.expanded = false;
    s.overflow = false;
    s.collapse_at.reset();
    s.hold_until.reset();
  }
  engine_order(s, now);
  if (changed) s.z_dirty = true;
  engine_arrange(s, platform, now);

  for (std::uint64_t seq : confetti) {
    auto it = s.cards.find(seq);
    if (it == s.cards.end() || !it->second.shown || it->second.leaving) continue;
    const StackSlot& t = it->second.target;
    Rect r;
    r.left = round_sat(t.x);
    r.top = round_sat(t.y);
    r.right = r.left + std::max(round_sat(t.width), 1);
    r.bottom = r.top + std::max(round_sat(t.height), 1);
    platform.fire_confetti(r, s.work_area);
  }

  if (any_timed != s.queue_timer_on) {
    platform.queue_timer(any_timed);
    s.queue_timer_on = any_timed;
  }
}

void Engine::display_changed() {
  std::lock_guard lock(shared_mu_);
  if (!shared_.queue.notes.empty() && shared_.relayout == 0) {
    shared_.changed = true;
    shared_.relayout = 1;
  }
}

bool Engine::open_stack_holds(Point p) {
  std::lock_guard lock(stack_mu_);
  const Rect& b = stack_.bounds;
  return stack_.expanded && p.x >= b.left && p.x < b.right && p.y >= b.top && p.y < b.bottom;
}

StackState Engine::stack_copy() {
  std::lock_guard lock(stack_mu_);
  return stack_;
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
