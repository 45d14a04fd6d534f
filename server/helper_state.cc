#include "server/helper_state.h"

namespace tolvey {

Json computer_to_value(const Computer& c) {
  Json out = Json::object();
  out["id"] = c.id;
  out["name"] = c.name;
  return out;
}

namespace {
Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

const Json* member(const Json& obj, const char* name) {
  auto it = obj.find(name);
  return it == obj.end() ? nullptr : &*it;
}
}  // namespace

Json helper_state_to_value(const HelperState& s) {
  Json out = Json::object();
  out["state"] = s.state;
  out["version"] = opt(s.version);
  out["build"] = opt(s.build);
  out["computer"] = s.computer ? computer_to_value(*s.computer) : Json(nullptr);
  out["working"] = s.working;
  out["olderThanServer"] = s.older_than_server;
  out["busyPid"] = s.busy_pid ? Json(*s.busy_pid) : Json(nullptr);
  out["detail"] = opt(s.detail);
  return out;
}

Json keeper_event_value(const HelperState& s) {
  Json out = Json::object();
  out["event"] = "keeper";
  out["state"] = helper_state_to_value(s);
  return out;
}

std::optional<std::uint64_t> non_negative_integer(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

void apply_state_report(HelperState& s, const Json& r) {
  if (!r.is_object()) return;
  if (auto* v = member(r, "state"); v && v->is_string()) s.state = v->get<std::string>();
  if (auto* v = member(r, "version"); v && v->is_string()) s.version = v->get<std::string>();
  if (auto* v = member(r, "build"); v && v->is_string()) s.build = v->get<std::string>();
  if (auto* v = member(r, "computer")) {
    const Json* id = v->is_object() ? member(*v, "id") : nullptr;
    const Json* name = v->is_object() ? member(*v, "name") : nullptr;
    if (id && name && id->is_string() && name->is_string())
      s.computer = Computer{id->get<std::string>(), name->get<std::string>()};
    else
      s.computer.reset();
  }
  if (auto* v = member(r, "working"))
    if (auto n = non_negative_integer(*v)) s.working = static_cast<std::uint32_t>(*n);
  auto* older = member(r, "olderThanServer");
  s.older_than_server = older && older->is_boolean() && older->get<bool>();
  auto* pid = member(r, "busyPid");
  auto pid_value = pid ? non_negative_integer(*pid) : std::nullopt;
  s.busy_pid = pid_value ? std::optional(static_cast<std::uint32_t>(*pid_value)) : std::nullopt;
  auto* detail = member(r, "detail");
  s.detail = detail && detail->is_string() ? std::optional(detail->get<std::string>())
                                           : std::nullopt;
}

}  // namespace tolvey
