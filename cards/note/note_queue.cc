#include "cards/note/note_queue.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <thread>

#include "common/utf8.h"

namespace cardwick {

std::optional<Note> normalize_note(Note note) {
  note.title = std::string(tolvey::trim_white_space(note.title));
  note.body = std::string(tolvey::trim_white_space(note.body));
  if (note.title.empty()) std::swap(note.title, note.body);
  if (note.buttons.size() > 2) note.buttons.resize(2);
  if (note.title.empty()) return std::nullopt;
  return note;
}

std::chrono::milliseconds default_timeout(const Note& note) {
  using std::chrono::seconds;
  if (!note.buttons.empty()) return seconds(10);
  return note.kind >= 2 ? seconds(6) : seconds(3);
}

std::uint64_t notes_push(NoteQueue& q, Note note, MonoTime now) {
  std::optional<MonoTime> deadline;
  if (!note.sticky) {
    deadline = now + (note.timeout.count() == 0 ? default_timeout(note) : note.timeout);
  }
  if (!note.id.empty()) {
    for (QueuedNote& queued : q.notes) {
      if (queued.note.id != note.id) continue;
      Note old = std::exchange(queued.note, std::move(note));
      queued.deadline = deadline;
      queued.leaving_since.reset();
      ++queued.generation;
      return queued.seq;  // `old` is released here, on the posting thread
    }
  }
  const std::uint64_t limit = q.limit == 0 ? 5 : q.limit;
  while (!q.notes.empty() && q.notes.size() >= limit) {
    auto victim = std::find_if(q.notes.begin(), q.notes.end(),
                               [](const QueuedNote& n) { return !n.note.sticky; });
    if (victim == q.notes.end()) victim = q.notes.begin();
    QueuedNote evicted = std::move(*victim);
    q.notes.erase(victim);
  }  // each evicted note is released at the end of its iteration
  QueuedNote fresh;
  fresh.note = std::move(note);
  fresh.deadline = deadline;
  fresh.seq = ++q.last_seq;
  q.notes.push_back(std::move(fresh));
  return q.last_seq;
}

std::vector<QueuedNote> notes_expire(NoteQueue& q, MonoTime now, bool paused) {
  std::vector<QueuedNote> ended;
  if (paused) {
    for (QueuedNote& n : q.notes) {
      n.leaving_since.reset();
      if (n.deadline && *n.deadline < now + kOpenStackGrace) n.deadline = now + kOpenStackGrace;
    }
    return ended;
  }
  std::vector<QueuedNote> kept;
  kept.reserve(q.notes.size());
  for (QueuedNote& n : q.notes) {
    if (n.leaving_since) {
      if (now - *n.leaving_since >= kLeavingTime) {
        ended.push_back(std::move(n));
        continue;
      }
    } else if (n.deadline && *n.deadline <= now) {
      n.leaving_since = now;
    }
    kept.push_back(std::move(n));
  }
  q.notes = std::move(kept);
  return ended;
}

std::optional<QueuedNote> notes_take(NoteQueue& q, std::string_view id) {
  if (id.empty()) return std::nullopt;
  for (auto it = q.notes.begin(); it != q.notes.end(); ++it) {
    if (it->note.id != id) continue;
    QueuedNote taken = std::move(*it);
    q.notes.erase(it);
    return taken;
  }
  return std::nullopt;
}

Callback choose_callback(const Note& note, Activation kind, std::size_t index) {
  if (kind == Activation::click) return note.click ? note.click : note.dismiss;
  if (kind == Activation::button && index < note.buttons.size()) return note.buttons[index].callback;
  return note.dismiss;
}

void spawn_callback(Callback callback, std::string prefix) {
  if (!callback) return;
  try {
    std::thread([callback = std::move(callback)] {
      pthread_setname_np(pthread_self(), "toast-callback");
      (*callback)();
    }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "%scan't run a notification callback: %s\n", prefix.c_str(), e.what());
  }
}

}  // namespace cardwick
