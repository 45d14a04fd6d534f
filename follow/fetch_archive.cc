#include "follow/fetch_archive.h"

#include <string_view>

#include "common/http_client.h"

namespace tolvey {

std::string status_with_reason(long status) {
  static constexpr std::pair<long, const char*> kReasons[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"},
      {207, "Multi-Status"}, {208, "Already Reported"}, {226, "IM Used"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"},
      {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"},
      {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
      {406, "Not Acceptable"}, {407, "Proxy Authentication Required"},
      {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
      {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"},
      {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
      {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"}, {508, "Loop Detected"}, {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [code, reason] : kReasons)
    if (code == status) return std::to_string(status) + " " + reason;
  return std::to_string(status) + " <unknown status code>";
}

// A final status outside 200-299 (redirects too) or an announced length over
// the cap ends the fetch before the body.
Result<std::vector<std::uint8_t>> fetch_archive(const std::string& url, const FetchOptions& options) {
  std::vector<std::uint8_t> body;
  const HttpResult got = http_fetch({
      .url = url,
      .limit = options.limit,
      .max_body = options.max_bytes,
      .stopped = [&] { return options.stop.stop_requested(); },
      .on_head =
          [&](const HttpHead& head) {
            if (head.status < 200 || head.status > 299) return false;
            // One allocation for an honest server; the cap bounds it.
            if (head.length && *head.length > 0 && *head.length <= options.max_bytes)
              body.reserve(static_cast<std::size_t>(*head.length));
            return true;
          },
      .on_body =
          [&](std::string_view piece) {
            body.insert(body.end(), piece.begin(), piece.end());
            return true;
          },
  });
  switch (got.end) {
    case HttpEnd::refused: return fail(url + " answered " + status_with_reason(got.status) + ".");
    case HttpEnd::too_large: return fail(kHelperTooLarge);
    case HttpEnd::stopped: return fail("could not fetch " + url + ": the app is ending");
    case HttpEnd::complete: return body;
    default: return fail("could not fetch " + url + ": " + got.error);
  }
}

}  // namespace tolvey
