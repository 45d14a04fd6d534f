#include "follow/follow_memory.h"

#include "stamp/build_stamp.h"

namespace tolvey {

FollowMemory FollowStore::globals() const {
  std::lock_guard lock(mu_);
  return mem_;
}

void FollowStore::update(const std::function<void(FollowMemory&)>& change) {
  std::lock_guard lock(mu_);
  change(mem_);
}

MonoTime FollowStore::start_time() {
  std::call_once(start_once_, [this] { start_ = clock_.mono(); });
  return start_;
}

void FollowStore::set_builtin_label(const BuiltinHelper& builtin) {
  start_time();
  std::lock_guard lock(mu_);
  mem_.builtin_build = builtin.build;
  mem_.card_program = builtin.card_program;
}

void FollowStore::mark_checked() {
  std::lock_guard lock(mu_);
  mem_.checked = true;
}

FollowStore& follow_store() {
  static FollowStore store;
  return store;
}

FollowState follow_state(const FollowStore& store, const std::string& app_label,
                         const std::function<std::optional<std::string>()>& running) {
  FollowMemory m = store.globals();
  FollowState s;
  s.would_run = m.run_build ? std::optional(m.run_build->build) : m.builtin_build;
  if (m.server_build)
    s.behind = !s.would_run || is_behind(*s.would_run, *m.server_build);
  s.app = app_label;
  if (running) s.running = running();
  s.builtin = m.builtin_build;
  s.expected = m.server_build;
  s.getting = m.getting;
  if (s.behind) s.problem = m.problem;
  s.note = m.pending_note;
  return s;
}

namespace {
Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
}  // namespace

Json write_follow_state(const FollowState& s) {
  Json out = Json::object();
  out["app"] = s.app;
  out["running"] = opt(s.running);
  out["wouldRun"] = opt(s.would_run);
  out["builtin"] = opt(s.builtin);
  out["expected"] = opt(s.expected);
  out["behind"] = s.behind;
  out["getting"] = s.getting;
  out["problem"] = opt(s.problem);
  out["note"] = opt(s.note);
  return out;
}

void publish_follow_state(const FollowStore& store, const FollowShell& shell) {
  FollowState s = follow_state(store, shell.app_label, shell.running_build);
  if (shell.emit_follow) shell.emit_follow(write_follow_state(s));
  if (shell.refresh_tray) shell.refresh_tray();
}

}  // namespace tolvey
