// What the app's own update code knows between its steps: the update memory
// (one per process, under the update lock), the fetched package waiting in
// its slot, the state the pages are shown, the retry gate and the tray
// item's text.
//
//   UpdateMemory copy = update_store().copy();
//   bool due = update_store().with([&](UpdateMemory& m) { return update_retry_due(m, v, now, forced); });
//   auto [release, package] = ready_update().take();  // both, or neither
//
// Thread-safety: UpdateStore and ReadyUpdate may be used from any thread;
// each lock is held only to copy or replace fields. The slot's lock may be
// taken while the update lock is held (a fetch parks its package, and the
// clear empties the slot, under the update lock), never the other way round.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/clock.h"
#include "common/guarded.h"
#include "common/json.h"
#include "follow/update_file.h"

namespace tolvey {

// The last failed install of a fetched package, shown to the pages as is.
struct UpdateFailure {
  std::string version;
  std::string reason;  // "The installer said: {}"
  std::uint64_t retry_in_minutes = 0;
  bool operator==(const UpdateFailure&) const = default;
};

struct UpdateMemory {
  std::optional<std::string> wanted;      // the server's version a due check set out to fetch
  std::optional<std::string> ready;       // fetched, checked, waiting in ReadyUpdate
  std::optional<std::string> error;       // the last fetch or install error
  std::optional<UpdateFailure> failure;   // the last failed install
  std::optional<MonoTime> failed_at;      // when it failed
  std::uint32_t attempts = 0;             // failed installs since the last clear (wraps)
  bool downloading = false;               // a fetch is under way, as the pages see it
  bool later = false;                     // the person put the ready version off
  // Not shown to the pages. The clear starts a new generation, which tells a
  // fetch begun before it that its package is no longer wanted; `fetching`
  // outlives the clear, so the gate stays shut until that fetch has ended.
  std::uint64_t generation = 0;
  bool fetching = false;
};

// The empty memory, for a server back at this app's version: a new
// generation, and a fetch still under way still holds the gate.
void clear_update_memory(UpdateMemory& memory);

// The update lock and its memory; one per process.
using UpdateStore = Guarded<UpdateMemory>;
UpdateStore& update_store();

// The fetched package: its release and bytes, replaced and taken whole.
class ReadyUpdate {
 public:
  struct Parts {
    std::optional<UpdateRelease> release;
    std::optional<std::string> package;
  };
  void put(UpdateRelease release, std::string package);
  // Both parts, leaving the slot empty; none when either was missing.
  std::optional<std::pair<UpdateRelease, std::string>> take();
  bool empty() const;

 private:
  mutable std::mutex mu_;
  Parts parts_;
};
ReadyUpdate& ready_update();

// What the pages see, with `current` this app's version.
struct UpdateState {
  std::string current;
  std::optional<std::string> wanted;
  std::optional<std::string> ready;
  bool downloading = false;
  std::optional<std::string> error;
  bool later = false;
  std::optional<UpdateFailure> failed;
};

UpdateState update_state_of(const UpdateMemory& memory, std::string current);
Json serialize_update_failed(const std::optional<UpdateFailure>& failure);
Json serialize_update_state(const UpdateState& state);

// The back-off after `attempts` failed installs (0 counts as 1): 300 s,
// 900 s, then 3600 s.
std::chrono::seconds update_backoff(std::uint32_t attempts);

// May a check fetch `version` now? Asked with the update lock held; never
// while a fetch is under way.
bool update_retry_due(const UpdateMemory& memory, std::string_view version, MonoTime now, bool forced);

// The tray's update item for a memory.
std::string update_menu_text(const UpdateMemory& memory);

}  // namespace tolvey
