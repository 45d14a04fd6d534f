#include "server/helper_protocol.h"

#include <cstring>

#include <nlohmann/json.hpp>

#include "common/utf8.h"
#include "server/helper_state.h"

namespace tolvey {

namespace {

// nlohmann::json keeps object members in a std::map: ascending byte order.
nlohmann::json sorted(const Json& v) {
  if (v.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = sorted(it.value());
    return out;
  }
  if (v.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& e : v) out.push_back(sorted(e));
    return out;
  }
  return nlohmann::json::parse(v.dump(-1, ' ', false, Json::error_handler_t::replace));
}

constexpr const char* kSecretMembers[] = {"anonKey"};

}  // namespace

std::string encode_request(const Json& request, std::uint64_t id) {
  nlohmann::json out = sorted(request);
  out["id"] = id;
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

HelperLine classify_line(std::string_view line) {
  HelperLine out;
  out.value = Json::parse(line, nullptr, false);
  if (out.value.is_discarded()) {
    out.value = Json();
    return out;
  }
  out.kind = LineKind::kOther;
  if (!out.value.is_object()) return out;
  if (auto it = out.value.find("reply"); it != out.value.end())
    if (auto id = non_negative_integer(*it)) {
      out.kind = LineKind::kReply;
      out.reply_id = *id;
      return out;
    }
  if (auto it = out.value.find("event"); it != out.value.end() && it->is_string()) {
    const auto& name = it->get_ref<const std::string&>();
    if (name == "hello" || name == "state") out.kind = LineKind::kReport;
  }
  return out;
}

Result<std::optional<std::string>> LineReader::next() {
  std::string line;
  for (;;) {
    if (start_ < end_) {
      const char* nl = static_cast<const char*>(std::memchr(buf_ + start_, '\n', end_ - start_));
      std::size_t stop = nl ? static_cast<std::size_t>(nl - buf_) : end_;
      line.append(buf_ + start_, stop - start_);
      start_ = nl ? stop + 1 : end_;
      if (nl) break;
    }
    if (eof_) {
      if (line.empty()) return std::optional<std::string>();
      break;
    }
    auto n = read_(buf_, sizeof buf_);
    if (!n.ok()) return fail(n.error());
    start_ = 0;
    end_ = *n;
    if (*n == 0) eof_ = true;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!is_valid_utf8(line)) return fail("stream did not contain valid UTF-8");
  return std::optional<std::string>(std::move(line));
}

void SecretMask::note_request(const Json& request) {
  if (!request.is_object()) return;
  std::lock_guard lock(mu_);
  for (const char* name : kSecretMembers)
    if (auto it = request.find(name); it != request.end() && it->is_string() &&
                                      !it->get_ref<const std::string&>().empty())
      secrets_.insert(it->get<std::string>());
}

std::string SecretMask::mask(std::string text) const {
  std::lock_guard lock(mu_);
  for (const auto& s : secrets_)
    for (auto at = text.find(s); at != std::string::npos; at = text.find(s, at + 8))
      text.replace(at, s.size(), "[hidden]");
  return text;
}

}  // namespace tolvey
