#include "follow/http_get.h"

#include <curl/curl.h>

#include <mutex>

namespace tolvey {
namespace {

struct Transfer {
  std::size_t max_body;
  HttpAnswer answer;
  bool too_big = false;
};

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  // "HTTP/1.1 404 Not Found": the last status line wins (interim heads).
  if (line.starts_with("HTTP/")) {
    std::size_t code = line.find(' ');
    std::size_t reason = code == line.npos ? line.npos : line.find(' ', code + 1);
    t.answer.reason.clear();
    if (reason != line.npos) {
      std::string_view r = line.substr(reason + 1);
      while (!r.empty() && (r.back() == '\r' || r.back() == '\n')) r.remove_suffix(1);
      t.answer.reason = r;
    }
  }
  return size * n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.answer.body.size() + size * n > t.max_body) {
    t.too_big = true;
    return 0;
  }
  t.answer.body.append(data, size * n);
  return size * n;
}

}  // namespace

Result<HttpAnswer> http_get(const HttpGet& request) {
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) return fail("The HTTP client could not be made.");
  char error[CURL_ERROR_SIZE] = {};
  Transfer t{request.max_body, {}, false};
  curl_slist* headers = nullptr;
  if (!request.accept.empty()) headers = curl_slist_append(headers, ("Accept: " + request.accept).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.limit.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (!request.user_agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &t.answer.status);
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  if (t.too_big) return fail("The answer is larger than " + std::to_string(request.max_body) + " bytes.");
  if (code != CURLE_OK) return fail(error[0] ? std::string(error) : std::string(curl_easy_strerror(code)));
  return std::move(t.answer);
}

}  // namespace tolvey
