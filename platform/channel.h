// The command channel: how a page's call reaches the program and how events
// reach the pages. Pages see the page bridge of docs/page-bridge.md; this is
// the program's side of it.
//
//   bool handle(platform::Call& call) {
//     if (call.command != "app_info") return false;   // the channel answers
//     call.reply.ok({{"app", "Tolvey"}});
//     return true;
//   }
//
// Thread-safety: Channel is main-thread only; a Reply may be answered from any
// thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

#include "common/result.h"

namespace tolvey::platform {

class App;

// Who calls: the calling window and the address of the page it has committed
// (never the address of a navigation still under way).
struct CallOrigin {
  std::string label;
  std::string url;
  bool local = false;  // the page is served from the program's own local origin
};

// The one answer of a call. Copies share one answer: the first ok() or
// error() counts, later ones are dropped. When the last copy goes away
// unanswered the page gets "The command gave no reply." so no promise hangs.
// Thread-safety: any thread.
class Reply {
 public:
  using Send = std::function<void(std::string reply_json)>;  // {"value":..} or {"error":".."}
  explicit Reply(Send send);
  Reply() = default;  // answers nowhere

  void ok(Json value = nullptr) const;
  void error(std::string text) const;
  void answer(Result<Json> result) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The arguments of a call: a JSON value (normally an object), or raw bytes
// when the page passed an ArrayBuffer or typed array.
struct Args {
  Json json = Json::object();
  std::optional<std::string> bytes;
};

struct Call {
  std::string command;
  Args args;
  CallOrigin origin;
  Reply reply;
};

// Argument readers with the channel's own error texts, for handlers:
//   auto yes = arg_bool(call, "yes"); if (!yes) return call.reply.error(yes.error());
[[nodiscard]] Result<std::string> arg_text(const Call& call, std::string_view key);
[[nodiscard]] Result<bool> arg_bool(const Call& call, std::string_view key);
[[nodiscard]] Result<std::uint32_t> arg_u32(const Call& call, std::string_view key);
[[nodiscard]] Result<std::optional<std::string>> arg_opt_text(const Call& call, std::string_view key);
[[nodiscard]] Result<std::optional<bool>> arg_opt_bool(const Call& call, std::string_view key);

// The origin that a page at `url` has, as its scripts see it: what the relay
// puts in every call's "origin". "null" for an opaque origin.
std::string page_origin(std::string_view url);

// Runs before every command, the framework's own included; a failure refuses
// the call with its text ("Command plugin:window|close not allowed by ACL").
using PermissionCheck = std::function<Status(const CallOrigin&, std::string_view command)>;
// Gets every call that passed the check, other than the framework's own
// "plugin:event|..." and "plugin:window|..." commands. Returns false for a
// name it does not handle, leaving the reply to the channel.
using CommandHandler = std::function<bool(Call&)>;

// The program's side of every window's page bridge. Backends feed it the
// page's messages and page changes; App routes emits through it.
class Channel {
 public:
  Channel(App& app, PermissionCheck check, CommandHandler handler);

  // A message from the top frame of `label`'s page, the JSON text
  // {"cmd": name, "args": JSON text, "raw": bool, "origin": the sending
  // document's origin}. A call whose origin is not the committed page's is
  // refused as not allowed.
  void on_message(const CallOrigin& origin, std::string_view message, Reply reply);
  // A new document was committed in `label`: its subscriptions are gone and
  // events wait until it has loaded.
  void on_page_committed(const std::string& label);
  void on_page_loaded(const std::string& label);
  void on_window_gone(const std::string& label);

  // Sends an event to the subscribers of one window, or of every window when
  // `label` is empty.
  void emit(const std::string& label, const std::string& event, const Json& payload);

  // The pages of `label` may answer `command` with `value` themselves, without
  // a call reaching the program, until the next value: for a command that
  // takes no arguments and that a page asks again and again (a poll). Only a
  // page whose calls of `command` pass the check gets it, when it has loaded;
  // every later page of the window gets it again on the same terms.
  void keep_answer(const std::string& label, const std::string& command, const Json& value);

 private:
  struct Subscription {
    std::uint64_t id;
    std::string event;
    std::int64_t handler;
  };
  struct Page {
    bool ready = false;
    std::vector<Subscription> subs;
    std::deque<std::pair<std::string, Json>> waiting;
  };

  void framework_command(Call& call);
  void window_command(Call& call, std::string_view name);
  void deliver(const std::string& label, Page& page, const std::string& event,
               const Json& payload);
  void hand_kept(const std::string& label, const std::string& command, const Json& value);

  App& app_;
  PermissionCheck check_;
  CommandHandler handler_;
  std::map<std::string, Page> pages_;
  // label -> command -> value; outlives the window, for one made again.
  std::map<std::string, std::map<std::string, Json>> kept_;
  std::uint64_t next_sub_ = 1;
};

}  // namespace tolvey::platform
