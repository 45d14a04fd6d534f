#include "server/probe.h"

#include <curl/curl.h>

#include <mutex>
#include <string>

#include "common/utf8.h"
#include "server/address.h"

namespace tolvey {
namespace {

struct Transfer {
  CURL* curl;
  std::size_t max_body;
  std::stop_token stop;
  std::string body;
  bool refused = false;  // decided: not a Tolvey
};

bool is_answer(long status) { return status >= 200 && status <= 299; }

// At the end of each head: a final status outside 200-299 ends the probe
// before any of the body is read, and so does a body declared too large.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line != "\r\n" && line != "\n") return size * n;
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  // No status yet: a proxy's own head (its answer to CONNECT), not the server's.
  if (status == 0) return size * n;
  if (status >= 100 && status <= 199) return size * n;  // an interim head; the real one follows
  curl_off_t length = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (!is_answer(status) || (length > 0 && static_cast<std::size_t>(length) > t.max_body)) {
    t.refused = true;
    return 0;
  }
  return size * n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.body.size() + size * n > t.max_body) {
    t.refused = true;
    return 0;
  }
  t.body.append(data, size * n);
  return size * n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

}  // namespace

ServerAnswer probe_server(std::string_view address, const ProbeOptions& options) {
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  CURL* curl = curl_easy_init();
  if (!curl) return ProbeError::nothing("the HTTP client could not be made");
  std::string url = std::string(address) + "/tolvey-app.json";
  Transfer t{curl, options.max_body, options.stop, {}, false};
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.limit.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  // Through an HTTPS proxy, only the server's own heads are to be judged.
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);

  if (t.refused) return ProbeError::not_tolvey();
  if (code != CURLE_OK) return ProbeError::nothing(error[0] ? error : curl_easy_strerror(code));
  if (!is_answer(status)) return ProbeError::not_tolvey();
  return parse_server_answer(decode_lossy(t.body));
}

Result<std::string> check_typed_address(std::string_view typed, const ProbeOptions& options) {
  auto address = normalise_address(typed);
  if (!address) return address;
  auto answer = probe_server(*address, options);
  if (auto* error = std::get_if<ProbeError>(&answer)) return fail(probe_error_text(*error, *address));
  return address;
}

}  // namespace tolvey
