// The command side of the card program: carries out the six commands against
// the engine, keeps the registry of live card ids, and gives every posted card
// a responder that lets exactly one event about the card's end through.
//
//   Session session(engine, default_style(), sink);
//   auto outcome = session.dispatch(command);
//   if (outcome.refused()) sink(ErrorEvent{outcome.message, outcome.id, echo});
//
// Thread-safety: dispatch and list_card_ids on the commanding thread only;
// responders end on whichever thread releases the card. Lock order: engine
// shared lock, then the registry lock, then the sink's (output queue) lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cards/engine/engine.h"
#include "cards/protocol/command.h"
#include "cards/protocol/event.h"
#include "cards/style/style.h"

namespace cardwick {

// Receives every event of the session, from any thread; never throws.
using EventSink = std::function<void(const Event&)>;
using SharedSink = std::shared_ptr<const EventSink>;

struct CardRegistry {
  struct Entry {
    std::string id;
    std::uint64_t seq = 0;
  };
  std::mutex mu;
  std::vector<Entry> entries;  // in order of first registration
};

std::optional<std::uint64_t> registry_find(const std::vector<CardRegistry::Entry>& entries,
                                           std::string_view id);
void registry_remove(std::vector<CardRegistry::Entry>& entries, std::string_view id);

// Which command the current thread is carrying out, so that a card released
// during it is reported for the right reason.
struct PostingContext {
  enum class Kind { none, post, other };
  Kind kind = Kind::none;
  std::uint64_t seq = 0;
};

// One per posted card, shared by its callbacks; its end (when the last holder
// lets go) reports the card's end unless an event already went out.
class Responder {
 public:
  Responder(std::string id, SharedSink sink, std::shared_ptr<CardRegistry> registry,
            std::uint64_t seq);
  ~Responder();  // registration_drop; never throws
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  // Delivers the event when it is this card's first; drops it otherwise.
  void emit(const Event& event);

 private:
  void registration_drop() noexcept;

  std::string id_;
  SharedSink sink_;
  std::shared_ptr<CardRegistry> registry_;
  std::uint64_t seq_;
  std::atomic<bool> done_{false};
};

struct Outcome {
  bool ok = true;
  bool quit = false;
  std::string message;            // a refusal's text
  std::optional<std::string> id;  // the card a refusal names
  static Outcome refusal(std::string message, std::optional<std::string> id = std::nullopt) {
    return Outcome{false, false, std::move(message), std::move(id)};
  }
};

inline constexpr std::size_t kIdLimit = 128;
inline constexpr std::size_t kTitleLimit = 256;
inline constexpr std::size_t kBodyLimit = 2048;
inline constexpr std::uint64_t kTimeoutLimitMs = 86'400'000;
inline constexpr std::size_t kThumbnailPathLimit = 4096;
inline constexpr std::size_t kActionIdLimit = 128;
inline constexpr std::size_t kActionLabelLimit = 64;

class Session {
 public:
  // Hands a copy of the style to the engine, so both start alike.
  Session(Engine& engine, Style style, SharedSink sink);

  Outcome dispatch(const Command& command);
  std::vector<std::string> list_card_ids();
  const SharedSink& sink() const { return sink_; }

 private:
  Outcome configure(const ConfigureCmd& cmd);
  Outcome set_options(const OptionsCmd& cmd);
  Outcome post(const PostCmd& cmd);
  Outcome close(const CloseCmd& cmd);
  Outcome list();

  Engine& engine_;
  Style style_;
  SharedSink sink_;
  std::shared_ptr<CardRegistry> registry_;
  std::uint64_t last_seq_ = 0;
  std::uint64_t auto_count_ = 0;
};

// The engine's buttons for the post's first two actions.
std::vector<NoteButton> collect_actions(const std::vector<ActionCmd>& actions,
                                        const std::string& card_id,
                                        const std::shared_ptr<Responder>& responder);

}  // namespace cardwick
