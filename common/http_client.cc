#include "common/http_client.h"

#include <curl/curl.h>

#include <cctype>
#include <mutex>

namespace tolvey {
namespace {

struct Transfer {
  CURL* curl;
  const HttpRequest& request;
  Clock& clock;
  HttpEnd refused = HttpEnd::complete;  // why a callback ended the transfer
  long status = 0;
  std::string reason;     // of the head being read
  bool location = false;  // the head being read names a Location
  std::uint64_t received = 0;
  curl_off_t last_seen = -1;  // body bytes libcurl had at the last progress call
  MonoTime last_moved{};
};

bool starts_with_lower(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != prefix[i]) return false;
  return true;
}

// A head is judged once its blank line is in, and only the server's final
// one: a proxy's answer to CONNECT comes while the response code is still 0
// (and is suppressed anyway), 1xx heads are interim, and a redirect that is
// followed leads to another head.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 404 Not Found"
    std::size_t code = line.find(' ');
    std::size_t reason = code == line.npos ? line.npos : line.find(' ', code + 1);
    t.reason.clear();
    t.location = false;
    if (reason != line.npos) {
      std::string_view r = line.substr(reason + 1);
      while (!r.empty() && (r.back() == '\r' || r.back() == '\n')) r.remove_suffix(1);
      t.reason = r;
    }
    return size * n;
  }
  if (starts_with_lower(line, "location:")) t.location = true;
  if (line != "\r\n" && line != "\n") return size * n;
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status == 0) return size * n;
  if (status >= 100 && status <= 199) return size * n;
  if (t.request.max_redirects > 0 && status >= 300 && status <= 399 && t.location) return size * n;
  t.status = status;
  curl_off_t length = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  HttpHead head{status, t.reason, {}};
  if (length >= 0) head.length = static_cast<std::uint64_t>(length);
  if (t.request.on_head && !t.request.on_head(head)) {
    t.refused = HttpEnd::refused;
    return 0;
  }
  if (head.length && *head.length > t.request.max_body) {
    t.refused = HttpEnd::too_large;
    return 0;
  }
  return size * n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * n;
  if (length > t.request.max_body - t.received) {
    t.refused = HttpEnd::too_large;
    return 0;
  }
  t.received += length;
  if (t.request.on_body && !t.request.on_body(std::string_view(data, length))) {
    t.refused = HttpEnd::refused;
    return 0;
  }
  return length;
}

// Called often while data flows and about once a second while it does not:
// the place to see a stop or a stall while nothing arrives.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.request.stopped && t.request.stopped()) {
    t.refused = HttpEnd::stopped;
    return 1;
  }
  if (t.request.stall_limit.count() <= 0) return 0;
  const MonoTime now = t.clock.mono();
  if (received != t.last_seen) {
    t.last_seen = received;
    t.last_moved = now;
  }
  if (now - t.last_moved >= t.request.stall_limit) {
    t.refused = HttpEnd::stalled;
    return 1;
  }
  return 0;
}

}  // namespace

HttpResult http_fetch(const HttpRequest& request) {
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  HttpResult result;
  CURL* curl = curl_easy_init();
  if (!curl) {
    result.error = "the HTTP client could not be made";
    return result;
  }
  Transfer t{curl, request, request.clock ? *request.clock : real_clock()};
  t.last_moved = t.clock.mono();
  curl_slist* headers = nullptr;
  for (const std::string& h : request.headers) headers = curl_slist_append(headers, h.c_str());
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  if (request.max_redirects > 0) {
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, request.max_redirects);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  }
  if (request.limit.count() > 0)
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.limit.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  // Through an HTTPS proxy, only the server's own heads are to be judged.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (!request.user_agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);

  result.status = t.status;
  if (t.refused != HttpEnd::complete) {
    result.end = t.refused;
  } else {
    result.end = code == CURLE_OK ? HttpEnd::complete : HttpEnd::failed;
  }
  if (code != CURLE_OK) result.error = error[0] ? error : curl_easy_strerror(code);
  return result;
}

}  // namespace tolvey
