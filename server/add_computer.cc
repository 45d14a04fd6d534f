#include "server/add_computer.h"

#include "common/utf8.h"

namespace tolvey {

Result<std::optional<std::string>> check_computer_name(const std::optional<std::string>& given) {
  if (!given) return std::optional<std::string>();
  const std::string_view trimmed = trim_white_space(*given);
  if (trimmed.empty()) return std::optional<std::string>();
  if (count_chars(trimmed) > 80 || has_control(trimmed)) return fail(kBadComputerName);
  return std::optional<std::string>(std::string(trimmed));
}

Json login_start_request(const std::string& web, const std::string& api, const std::string& anon_key,
                         const std::optional<std::string>& name) {
  Json request = Json::object();
  request["cmd"] = "login-start";
  request["api"] = api;
  request["anonKey"] = anon_key;
  request["web"] = web;
  if (name) request["name"] = *name;
  return request;
}

Result<Json> add_computer_start_blocking(const KeeperHandle& keeper, const std::string& web,
                                         const std::string& api, const std::string& anon_key,
                                         const std::optional<std::string>& name,
                                         std::chrono::milliseconds limit) {
  return ask_helper(keeper, login_start_request(web, api, anon_key, name), limit);
}

Result<Json> add_computer_wait_blocking(const KeeperHandle& keeper, std::chrono::milliseconds limit) {
  return ask_helper(keeper, Json{{"cmd", "login-collect"}}, limit);
}

AddComputerReply add_computer_reply_of(const Json& reply) {
  auto text = [&](const char* name) -> std::string {
    if (!reply.is_object()) return "";
    auto it = reply.find(name);
    return it != reply.end() && it->is_string() ? it->get<std::string>() : "";
  };
  return {text("code"), text("name"), text("system")};
}

Json write_add_computer(const AddComputerReply& reply) {
  Json out = Json::object();
  out["code"] = reply.code;
  out["name"] = reply.name;
  out["system"] = reply.system;
  return out;
}

}  // namespace tolvey
