#include "follow/update_memory.h"

namespace tolvey {

UpdateStore& update_store() {
  static UpdateStore store;
  return store;
}

ReadyUpdate& ready_update() {
  static ReadyUpdate slot;
  return slot;
}

void ReadyUpdate::put(UpdateRelease release, std::string package) {
  std::lock_guard lock(mu_);
  parts_.release = std::move(release);
  parts_.package = std::move(package);
}

std::optional<std::pair<UpdateRelease, std::string>> ReadyUpdate::take() {
  Parts parts;
  {
    std::lock_guard lock(mu_);
    parts = std::exchange(parts_, Parts{});
  }
  if (!parts.release || !parts.package) return std::nullopt;
  return std::make_pair(std::move(*parts.release), std::move(*parts.package));
}

bool ReadyUpdate::empty() const {
  std::lock_guard lock(mu_);
  return !parts_.release || !parts_.package;
}

UpdateState update_state_of(const UpdateMemory& m, std::string current) {
  return UpdateState{std::move(current), m.wanted, m.ready, m.downloading, m.error, m.later, m.failure};
}

namespace {
Json text_or_null(const std::optional<std::string>& t) { return t ? Json(*t) : Json(nullptr); }
}  // namespace

Json serialize_update_failed(const std::optional<UpdateFailure>& f) {
  if (!f) return Json(nullptr);
  Json j = Json::object();
  j["version"] = f->version;
  j["reason"] = f->reason;
  j["retryInMinutes"] = f->retry_in_minutes;
  return j;
}

Json serialize_update_state(const UpdateState& s) {
  Json j = Json::object();
  j["current"] = s.current;
  j["wanted"] = text_or_null(s.wanted);
  j["ready"] = text_or_null(s.ready);
  j["downloading"] = s.downloading;
  j["error"] = text_or_null(s.error);
  j["later"] = s.later;
  j["failed"] = serialize_update_failed(s.failed);
  return j;
}

std::chrono::seconds update_backoff(std::uint32_t attempts) {
  if (attempts <= 1) return std::chrono::seconds(300);
  if (attempts == 2) return std::chrono::seconds(900);
  return std::chrono::seconds(3600);
}

void clear_update_memory(UpdateMemory& m) {
  UpdateMemory empty;
  empty.generation = m.generation + 1;
  empty.fetching = m.fetching;
  m = std::move(empty);
}

bool update_retry_due(const UpdateMemory& m, std::string_view version, MonoTime now, bool forced) {
  if (m.downloading || m.fetching) return false;
  if (m.ready && *m.ready == version) return false;
  if (forced) return true;
  if (!m.failed_at || !m.failure || m.failure->version != version) return true;
  const auto elapsed = now > *m.failed_at ? now - *m.failed_at : MonoTime::duration::zero();
  return elapsed + std::chrono::seconds(60) >= update_backoff(m.attempts);
}

std::string update_menu_text(const UpdateMemory& m) {
  if (m.ready) return "Restart for Tolvey " + *m.ready;
  if (m.downloading) return "Getting the new Tolvey…";
  return "Check for updates";
}

}  // namespace tolvey
