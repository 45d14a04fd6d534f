// The record the local screens show. The program alone decides it, through
// `ScreenState::set`, which also tells every page ("tolvey:screen").
//
// Thread-safety: `ScreenState` may be used from any thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "common/events.h"
#include "common/json.h"

namespace tolvey {

namespace screens {
struct Loading {};
struct Where {
  std::optional<std::string> address;
  std::optional<std::string> error;
  bool changing = false;
};
struct Confirm {
  std::string origin;
  std::string name;
  std::optional<std::string> path;
};
struct Takeover {
  std::string kind;
  std::string system;
  std::optional<std::string> error;
};
struct Unreachable {
  std::string origin;
  std::string words;
};
struct Update {
  std::string version;
  std::string current;
  std::string reason;
  bool failed = false;
};
struct Server {};
}  // namespace screens

using Screen = std::variant<screens::Loading, screens::Where, screens::Confirm, screens::Takeover,
                            screens::Unreachable, screens::Update, screens::Server>;

// {"screen": name, then the variant's members in order, absent texts as null}.
Json screen_json(const Screen& screen);

class ScreenState {
 public:
  explicit ScreenState(EventSink* sink) : sink_(sink) {}

  // Stores the record and sends it to every page. Store and event happen under
  // one lock, so pages see events in the order of the stores.
  void set(Screen screen);
  Screen current() const;

 private:
  EventSink* const sink_;
  mutable std::mutex mu_;
  Screen screen_ = screens::Loading{};
};

}  // namespace tolvey
