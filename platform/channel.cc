#include "platform/channel.h"

#include <atomic>
#include <utility>

#include "common/url.h"
#include "platform/app.h"

namespace tolvey::platform {

namespace {

using json = Json;

// JSON text of any value; text that is not UTF-8 is mended, never thrown at.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string type_name(const json& j) {
  switch (j.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "a boolean";
    case json::value_t::string: return "a string";
    case json::value_t::array: return "an array";
    case json::value_t::object: return "an object";
    case json::value_t::number_float: return "a number with a fraction or exponent";
    case json::value_t::number_integer:
      return j.get<std::int64_t>() < 0 ? "a negative number" : "a number";
    case json::value_t::number_unsigned: return "a number";
    default: return "something else";
  }
}

Error bad_value(const Call& call, std::string_view key, std::string_view expected, const json& got) {
  return fail("command " + call.command + " got a bad value for key " + std::string(key) +
              ": expected " + std::string(expected) + ", got " + type_name(got));
}

// The value of `key`, or the missing-key and bytes-payload errors; a null
// result pointer means "absent" for the optional readers.
Result<const json*> find_arg(const Call& call, std::string_view key, bool optional) {
  if (call.args.bytes)
    return fail("command " + call.command + " expected a value for key " + std::string(key) +
                " but the IPC call used a bytes payload");
  const json& args = call.args.json;
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end() && !(optional && it->is_null())) return &*it;
  }
  if (optional) return static_cast<const json*>(nullptr);
  return fail("command " + call.command + " missing required key " + std::string(key));
}

json size_json(Size s) { return {{"width", s.width}, {"height", s.height}}; }
json point_json(Point p) { return {{"x", p.x}, {"y", p.y}}; }
json monitor_json(const Monitor& m) {
  return {{"name", m.name},
          {"position", point_json(m.bounds.position)},
          {"size", size_json(m.bounds.size)},
          {"workArea",
           {{"position", point_json(m.work_area.position)}, {"size", size_json(m.work_area.size)}}},
          {"scaleFactor", m.scale}};
}
bool contains(const Rect& r, Point p) {
  return p.x >= r.position.x && p.y >= r.position.y && p.x < r.position.x + r.size.width &&
         p.y < r.position.y + r.size.height;
}

constexpr std::size_t kMaxWaitingEvents = 256;

// "args" and "raw" of a message: "raw" is absent or a boolean; raw args are
// an array of byte values 0 to 255, other args a JSON text or absent.
Result<Args> read_args(const json& m) {
  const Error unread = fail("The call could not be read.");
  auto raw_it = m.find("raw");
  if (raw_it != m.end() && !raw_it->is_boolean()) return unread;
  const bool raw = raw_it != m.end() && raw_it->get<bool>();
  auto args_it = m.find("args");
  Args args;
  if (raw) {
    if (args_it == m.end() || !args_it->is_array()) return unread;
    std::string bytes;
    bytes.reserve(args_it->size());
    for (const json& b : *args_it) {
      // Compared as 64 bits: a narrower read would wrap 4294967296 to 0.
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return unread;
      bytes.push_back(static_cast<char>(b.get<std::uint64_t>()));
    }
    args.bytes = std::move(bytes);
  } else if (args_it != m.end()) {
    if (!args_it->is_string()) return unread;
    args.json = json::parse(args_it->get<std::string>(), nullptr, false);
    if (args.json.is_discarded()) return unread;
  }
  return args;
}

}  // namespace

// ---- Reply ----

struct Reply::State {
  Send send;
  std::atomic<bool> answered{false};
  ~State() {
    if (!answered.exchange(true) && send) send(dump({{"error", "The command gave no reply."}}));
  }
  void answer(const json& reply) {
    if (answered.exchange(true)) return;
    if (send) send(dump(reply));
  }
};

Reply::Reply(Send send) : state_(std::make_shared<State>()) { state_->send = std::move(send); }

void Reply::ok(json value) const {
  if (state_) state_->answer({{"value", std::move(value)}});
}
void Reply::error(std::string text) const {
  if (state_) state_->answer({{"error", std::move(text)}});
}
void Reply::answer(Result<json> result) const {
  if (result) {
    ok(std::move(*result));
  } else {
    error(result.error());
  }
}
bool Reply::answered() const { return state_ && state_->answered.load(); }

// ---- Argument readers ----

Result<std::string> arg_text(const Call& call, std::string_view key) {
  auto v = find_arg(call, key, false);
  if (!v) return std::move(v).take_error();
  if (!(*v)->is_string()) return bad_value(call, key, "a string", **v);
  return (*v)->get<std::string>();
}

Result<bool> arg_bool(const Call& call, std::string_view key) {
  auto v = find_arg(call, key, false);
  if (!v) return std::move(v).take_error();
  if (!(*v)->is_boolean()) return bad_value(call, key, "a boolean", **v);
  return (*v)->get<bool>();
}

Result<std::uint32_t> arg_u32(const Call& call, std::string_view key) {
  auto v = find_arg(call, key, false);
  if (!v) return std::move(v).take_error();
  const json& j = **v;
  bool whole = j.is_number_unsigned() || (j.is_number_integer() && j.get<std::int64_t>() >= 0);
  if (!whole || j.get<std::uint64_t>() > 0xFFFFFFFFull)
    return bad_value(call, key, "a whole number from 0 to 4294967295", j);
  return static_cast<std::uint32_t>(j.get<std::uint64_t>());
}

Result<std::optional<std::string>> arg_opt_text(const Call& call, std::string_view key) {
  auto v = find_arg(call, key, true);
  if (!v) return std::move(v).take_error();
  if (!*v) return std::optional<std::string>();
  if (!(*v)->is_string()) return bad_value(call, key, "a string or null", **v);
  return std::optional<std::string>((*v)->get<std::string>());
}

Result<std::optional<bool>> arg_opt_bool(const Call& call, std::string_view key) {
  auto v = find_arg(call, key, true);
  if (!v) return std::move(v).take_error();
  if (!*v) return std::optional<bool>();
  if (!(*v)->is_boolean()) return bad_value(call, key, "a boolean or null", **v);
  return std::optional<bool>((*v)->get<bool>());
}

std::string page_origin(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed) return "null";
  if (parsed->scheme == "blob") return parsed->origin();
  // WebKit gives every address with a host a tuple origin, the program's own
  // scheme included; the rest (about:blank, data:, file:) are opaque.
  if (!parsed->host || parsed->host->empty()) return "null";
  std::string out = parsed->scheme + "://" + *parsed->host;
  if (parsed->port) out += ":" + std::to_string(*parsed->port);
  return out;
}

// ---- Channel ----

Channel::Channel(App& app, PermissionCheck check, CommandHandler handler)
    : app_(app), check_(std::move(check)), handler_(std::move(handler)) {}

void Channel::on_message(const CallOrigin& origin, std::string_view message, Reply reply) {
  json m = json::parse(message, nullptr, false);
  if (!m.is_object() || !m.contains("cmd") || !m["cmd"].is_string())
    return reply.error("The call could not be read.");

  Call call{m["cmd"].get<std::string>(), Args{}, origin, std::move(reply)};
  // The relay names the document that sent the call. The last calls of a
  // page that is going may arrive after the next page has committed: a call
  // from any page but the committed one is refused as the check refuses.
  auto sender = m.find("origin");
  const bool same_page = sender != m.end() && sender->is_string() &&
                         sender->get_ref<const std::string&>() == page_origin(origin.url);
  Status allowed = fail("Command " + call.command + " not allowed by ACL");
  if (same_page && check_) allowed = check_(call.origin, call.command);
  if (!allowed) return call.reply.error(allowed.error());

  // A page's message is outside input: anything but the relay's own shape
  // is refused whole, never read as something near it.
  auto args = read_args(m);
  if (!args) return call.reply.error(args.error());
  call.args = std::move(*args);

  if (call.command.rfind("plugin:", 0) == 0) return framework_command(call);
  if (!handler_ || !handler_(call)) call.reply.error("Command " + call.command + " not found");
}

void Channel::framework_command(Call& call) {
  const std::string& name = call.command;
  Page& page = pages_[call.origin.label];
  if (name == "plugin:event|listen") {
    auto event = arg_text(call, "event");
    if (!event) return call.reply.error(event.error());
    if (event->empty() || event->size() > 256)
      return call.reply.error("An event name must have 1 to 256 characters.");
    auto handler = find_arg(call, "handler", false);
    if (!handler) return call.reply.error(handler.error());
    if (!(*handler)->is_number_integer())
      return call.reply.error(bad_value(call, "handler", "a callback number", **handler).message);
    std::uint64_t id = next_sub_++;
    page.subs.push_back({id, *event, (*handler)->get<std::int64_t>()});
    return call.reply.ok(id);
  }
  if (name == "plugin:event|unlisten") {
    auto event = arg_text(call, "event");
    if (!event) return call.reply.error(event.error());
    auto id = find_arg(call, "eventId", false);
    if (!id) return call.reply.error(id.error());
    if (!(*id)->is_number_unsigned() && !(*id)->is_number_integer())
      return call.reply.error(bad_value(call, "eventId", "a number", **id).message);
    std::erase_if(page.subs, [&](const Subscription& s) {
      return s.event == *event && static_cast<std::int64_t>(s.id) == (*id)->get<std::int64_t>();
    });
    return call.reply.ok(nullptr);
  }
  constexpr std::string_view kWindow = "plugin:window|";
  if (name.rfind(kWindow, 0) == 0) return window_command(call, std::string_view(name).substr(kWindow.size()));
  call.reply.error("Command " + name + " not found");
}

// The window commands act on the calling window only: a page works its own
// window, never another one.
void Channel::window_command(Call& call, std::string_view name) {
  if (auto label = arg_opt_text(call, "label"); label && *label && **label != call.origin.label)
    return call.reply.error("A page may only work its own window.");
  WebWindow* w = app_.native_window(call.origin.label);
  if (!w) return call.reply.error("The window is gone.");

  if (name == "minimize") {
    w->minimize();
    return call.reply.ok();
  }
  if (name == "toggle_maximize" || name == "internal_toggle_maximize") {
    w->toggle_maximize();
    return call.reply.ok();
  }
  if (name == "start_dragging") {
    w->start_dragging();
    return call.reply.ok();
  }
  if (name == "close") {
    // Answer first: the close may take the page with it.
    call.reply.ok();
    return app_.request_close(call.origin.label);
  }
  if (name == "get_all_windows") return call.reply.ok(app_.window_labels());
  if (name == "activity_name" || name == "scene_identifier") return call.reply.ok();
  if (name == "cursor_position") return call.reply.error("Not available on this system.");

  const WindowState s = w->state();
  if (name == "is_visible") return call.reply.ok(s.visible);
  if (name == "is_minimized") return call.reply.ok(s.minimized);
  if (name == "is_maximized") return call.reply.ok(s.maximized);
  if (name == "is_focused") return call.reply.ok(s.focused);
  if (name == "is_fullscreen") return call.reply.ok(s.fullscreen);
  if (name == "is_decorated") return call.reply.ok(s.decorated);
  if (name == "is_always_on_top") return call.reply.ok(s.always_on_top);
  if (name == "is_resizable" || name == "is_maximizable" || name == "is_minimizable" ||
      name == "is_closable" || name == "is_enabled")
    return call.reply.ok(true);
  if (name == "scale_factor") return call.reply.ok(s.scale);
  if (name == "inner_size") return call.reply.ok(size_json(s.inner_size));
  if (name == "outer_size") return call.reply.ok(size_json(s.outer_size));
  if (name == "inner_position") return call.reply.ok(point_json(s.inner_position));
  if (name == "outer_position") return call.reply.ok(point_json(s.outer_position));
  if (name == "title") return call.reply.ok(s.title);
  if (name == "theme") return call.reply.ok("light");

  auto monitors = app_.monitors();
  std::vector<Monitor> list = monitors ? *monitors : std::vector<Monitor>{};
  auto at = [&](Point p) -> json {
    for (const Monitor& m : list)
      if (contains(m.bounds, p)) return monitor_json(m);
    return nullptr;
  };
  if (name == "available_monitors") {
    json all = json::array();
    for (const Monitor& m : list) all.push_back(monitor_json(m));
    return call.reply.ok(all);
  }
  if (name == "primary_monitor") return call.reply.ok(list.empty() ? json() : monitor_json(list[0]));
  if (name == "current_monitor")
    return call.reply.ok(at({s.outer_position.x + s.outer_size.width / 2,
                             s.outer_position.y + s.outer_size.height / 2}));
  if (name == "monitor_from_point") {
    const json& a = call.args.json;
    if (!a.is_object() || !a.value("x", json()).is_number() || !a.value("y", json()).is_number())
      return call.reply.error("command " + call.command + " missing required key x");
    return call.reply.ok(at({a["x"].get<double>(), a["y"].get<double>()}));
  }
  call.reply.error("Command " + call.command + " not found");
}

void Channel::on_page_committed(const std::string& label) {
  Page& page = pages_[label];
  page.ready = false;
  page.subs.clear();
}

void Channel::on_page_loaded(const std::string& label) {
  Page& page = pages_[label];
  page.ready = true;
  auto waiting = std::move(page.waiting);
  page.waiting.clear();
  for (auto& [event, payload] : waiting) deliver(label, page, event, payload);
  if (auto it = kept_.find(label); it != kept_.end())
    for (const auto& [command, value] : it->second) hand_kept(label, command, value);
}

void Channel::on_window_gone(const std::string& label) { pages_.erase(label); }

void Channel::emit(const std::string& label, const std::string& event, const json& payload) {
  std::vector<std::string> labels;
  if (label.empty()) {
    labels = app_.window_labels();
  } else if (app_.native_window(label)) {
    labels.push_back(label);
  }
  for (const auto& l : labels) {
    Page& page = pages_[l];
    if (page.ready) {
      deliver(l, page, event, payload);
    } else {
      if (page.waiting.size() >= kMaxWaitingEvents) page.waiting.pop_front();
      page.waiting.emplace_back(event, payload);
    }
  }
}

void Channel::keep_answer(const std::string& label, const std::string& command, const json& value) {
  kept_[label][command] = value;
  auto page = pages_.find(label);
  if (page != pages_.end() && page->second.ready) hand_kept(label, command, value);
}

void Channel::hand_kept(const std::string& label, const std::string& command, const json& value) {
  WebWindow* w = app_.native_window(label);
  if (!w) return;
  const std::string url = w->state_without_geometry().url;
  // The same check a call from this page would pass; the relay answers only
  // in a document of the origin checked here.
  if (!check_ || !check_(app_.origin_of(label, url), command)) return;
  w->keep_in_page(page_origin(url), command, dump({{"value", value}}));
}

void Channel::deliver(const std::string& label, Page& page, const std::string& event,
                      const json& payload) {
  WebWindow* w = app_.native_window(label);
  if (!w) return;
  for (const Subscription& s : page.subs) {
    if (s.event != event) continue;
    json message = {{"handler", s.handler},
                    {"event", {{"event", event}, {"id", s.id}, {"payload", payload}}}};
    w->post_to_page(dump(message));
  }
}

}  // namespace tolvey::platform
