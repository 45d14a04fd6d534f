#include "voice/model/model_download.h"

#include <curl/curl.h>
#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>

namespace tolvey::voice {
namespace {

namespace fs = std::filesystem;

std::string system_text(int error) { return std::generic_category().message(error); }

// One transfer's state, shared by libcurl's callbacks on the calling thread.
struct Transfer {
  CURL* curl = nullptr;
  const SpeechModel* model = nullptr;
  fs::path part;
  const DownloadProgress* progress = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  Clock* clock = nullptr;
  Millis stall_limit{0};

  bool begun = false;  // the head was good and the part file exists
  std::FILE* file = nullptr;
  crypto_hash_sha256_state sha{};
  std::uint64_t done = 0;
  std::uint64_t total = 0;

  // Why the transfer was ended from inside a callback.
  std::optional<std::string> failure;  // the whole failure text
  bool cancelled = false;
  bool too_long = false;
  bool stalled = false;

  curl_off_t last_seen = -1;  // bytes libcurl had received at the last progress call
  MonoTime last_moved{};
};

// The response head is in: refuse a status outside 200-299, fix the total,
// create the part file and start the hash (the steps before any byte of the
// body is kept). False when the transfer must end.
bool begin_body(Transfer& t) {
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    t.failure = "download failed: HTTP " + http_status_text(status);
    return false;
  }
  curl_off_t length = -1;
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  t.total = length >= 0 ? static_cast<std::uint64_t>(length) : t.model->size;
  // "w" truncates a part file an earlier attempt left behind.
  t.file = std::fopen(t.part.c_str(), "wb");
  if (!t.file) {
    t.failure = "create " + t.part.string() + ": " + system_text(errno);
    return false;
  }
  t.begun = true;
  crypto_hash_sha256_init(&t.sha);
  (*t.progress)(0, t.total);
  return true;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * n;
  if (!t.begun && !begin_body(t)) return 0;
  if (t.cancel->load()) {
    t.cancelled = true;
    return 0;
  }
  crypto_hash_sha256_update(&t.sha, reinterpret_cast<const unsigned char*>(data), length);
  // fwrite repeats interrupted writes itself; anything short is an error.
  errno = 0;
  if (length > 0 && std::fwrite(data, 1, length, t.file) != length) {
    const int error = errno != 0 ? errno : EIO;
    t.failure = "write " + t.part.string() + ": " + system_text(error);
    return 0;
  }
  t.done += length;
  (*t.progress)(t.done, t.total);
  if (t.done > t.model->size) {
    // Such a file cannot verify; no need to read the rest.
    t.too_long = true;
    return 0;
  }
  return length;
}

// Called often while data flows and about once a second while it does not:
// the place to see a cancel request or a stall while nothing arrives.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  const MonoTime now = t.clock->mono();
  if (received != t.last_seen) {
    t.last_seen = received;
    t.last_moved = now;
  }
  // Once the whole stated body is in, a late cancel no longer counts: the
  // model verifies and is kept.
  const bool complete = t.begun && t.done >= t.total;
  if (t.cancel->load() && !complete) {
    t.cancelled = true;
    return 1;
  }
  if (now - t.last_moved >= t.stall_limit) {
    t.stalled = true;
    return 1;
  }
  return 0;
}

void remove_quietly(const fs::path& p) {
  std::error_code ignored;
  fs::remove(p, ignored);
}

std::string hex_digest(crypto_hash_sha256_state& sha) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&sha, digest);
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

// A fresh client for one download: TLS verified against the system's
// certificates, our user agent, at most 10 redirects in a row.
Result<CURL*> model_http_get(const std::string& user_agent) {
  static std::once_flag ready;
  std::call_once(ready, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Only the hash is used, which needs nothing that can fail here.
    if (sodium_init() < 0) return;
  });
  CURL* curl = curl_easy_init();
  if (!curl) return fail("the HTTP client could not be made");
  curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent.c_str());
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  return curl;
}

}  // namespace

fs::path part_file_path(const fs::path& model_file) {
  fs::path part = model_file;
  part += ".part";
  return part;
}

std::string http_status_text(long code) {
  struct Phrase {
    long code;
    const char* text;
  };
  static constexpr Phrase kPhrases[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
      {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"},
      {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"}, {425, "Too Early"},
      {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  for (const Phrase& p : kPhrases) {
    if (p.code == code) return std::to_string(code) + " " + p.text;
  }
  return std::to_string(code) + " <unknown status code>";
}

Result<fs::path> download_model(const fs::path& data_dir, const SpeechModel& model, const DownloadOptions& options,
                                const DownloadProgress& progress, const std::atomic<bool>& cancel) {
  const fs::path path = model_path(data_dir, model);
  const fs::path folder = path.parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("create " + folder.string() + ": " + ec.message());
  const fs::path part = part_file_path(path);

  auto client = model_http_get(options.user_agent);
  if (!client) return std::move(client).take_error();
  CURL* curl = *client;

  Transfer t;
  t.curl = curl;
  t.model = &model;
  t.part = part;
  t.progress = &progress;
  t.cancel = &cancel;
  t.clock = options.clock ? options.clock : &real_clock();
  t.stall_limit = options.stall_limit;
  t.last_moved = t.clock->mono();

  const std::string address(model.address);
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  const CURLcode code = curl_easy_perform(curl);
  // An empty body never reaches on_body: its head is judged here.
  const bool body_pending = code == CURLE_OK && !t.begun;
  if (body_pending) (void)begin_body(t);
  curl_easy_cleanup(curl);

  auto close_part = [&t]() -> int {
    if (!t.file) return 0;
    const int closed = std::fclose(t.file);
    const int error = closed == 0 ? 0 : (errno != 0 ? errno : EIO);
    t.file = nullptr;
    return error;
  };

  if (t.cancelled) {
    close_part();
    if (t.begun) remove_quietly(part);
    return fail(kDownloadCancelled);
  }
  if (t.failure) {
    close_part();
    return fail(*t.failure);
  }
  if (t.stalled) {
    close_part();
    return fail("download failed: no data arrived for " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(t.stall_limit).count()) +
                " seconds");
  }
  if (code != CURLE_OK && !t.too_long) {
    close_part();
    return fail(std::string("download failed: ") + (error[0] ? error : curl_easy_strerror(code)));
  }

  if (const int error = close_part(); error != 0) return fail("write " + part.string() + ": " + system_text(error));
  const std::string digest = hex_digest(t.sha);
  if (t.done != model.size || digest != model.sha256) {
    remove_quietly(part);
    return fail("the downloaded model did not verify (" + std::to_string(t.done) + " bytes, sha256 " + digest +
                "); try again");
  }
  fs::rename(part, path, ec);
  if (ec) return fail("rename to " + path.string() + ": " + ec.message());
  return path;
}

}  // namespace tolvey::voice
