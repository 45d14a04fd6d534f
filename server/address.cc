#include "server/address.h"

#include "common/utf8.h"

namespace tolvey {

Result<std::string> normalise_address(std::string_view typed) {
  std::string trimmed(trim_white_space(typed));
  if (trimmed.empty()) return fail("Type the address you open Tolvey at in a browser.");
  std::string text = trimmed.find("://") == std::string::npos ? "http://" + trimmed : trimmed;
  auto url = parse_url(text);
  if (!url) return fail(trimmed + " is not a web address.");
  if (url->scheme != "http" && url->scheme != "https")
    return fail(trimmed + " is not an http:// or https:// address.");
  if (!url->host || url->host->empty() || !url->username.empty() || !url->password.empty())
    return fail(trimmed + " is not a web address.");
  return url->origin();
}

bool origin_of(const Url& url, std::string_view origin) {
  std::string own = url.origin();
  return own != "null" && own == origin;
}

bool origin_of(std::string_view url, std::string_view origin) {
  auto parsed = parse_url(url);
  return parsed && origin_of(*parsed, origin);
}

std::optional<std::string> server_path_of(std::string_view text) {
  if (!text.starts_with("/") || text.starts_with("//")) return std::nullopt;
  if (text.find('\\') != std::string_view::npos || text.find("://") != std::string_view::npos) return std::nullopt;
  if (text.size() >= 2048 || has_control(text)) return std::nullopt;
  return std::string(text);
}

}  // namespace tolvey
