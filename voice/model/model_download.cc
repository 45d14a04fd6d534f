#include "voice/model/model_download.h"

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>

#include "common/http_client.h"

namespace tolvey::voice {
namespace {

namespace fs = std::filesystem;

std::string system_text(int error) { return std::generic_category().message(error); }

// One transfer's state, shared by the client's callbacks on the calling thread.
struct Transfer {
  const SpeechModel* model = nullptr;
  fs::path part;
  const DownloadProgress* progress = nullptr;
  const std::atomic<bool>* cancel = nullptr;

  bool begun = false;  // the head was good and the part file exists
  std::FILE* file = nullptr;
  crypto_hash_sha256_state sha{};
  std::uint64_t done = 0;
  std::uint64_t total = 0;

  // Why the transfer was ended from inside a callback.
  std::optional<std::string> failure;  // the whole failure text
  bool cancelled = false;
  bool too_long = false;
};

// The response head is in: refuse a status outside 200-299, fix the total,
// create the part file and start the hash (the steps before any byte of the
// body is kept). False when the transfer must end.
bool begin_body(Transfer& t, const HttpHead& head) {
  if (head.status < 200 || head.status > 299) {
    t.failure = "download failed: HTTP " + http_status_text(head.status);
    return false;
  }
  t.total = head.length ? *head.length : t.model->size;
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

bool on_body(Transfer& t, std::string_view piece) {
  const char* data = piece.data();
  const std::size_t length = piece.size();
  if (t.cancel->load()) {
    t.cancelled = true;
    return false;
  }
  crypto_hash_sha256_update(&t.sha, reinterpret_cast<const unsigned char*>(data), length);
  // fwrite repeats interrupted writes itself; anything short is an error.
  errno = 0;
  if (length > 0 && std::fwrite(data, 1, length, t.file) != length) {
    const int error = errno != 0 ? errno : EIO;
    t.failure = "write " + t.part.string() + ": " + system_text(error);
    return false;
  }
  t.done += length;
  (*t.progress)(t.done, t.total);
  if (t.done > t.model->size) {
    // Such a file cannot verify; no need to read the rest.
    t.too_long = true;
    return false;
  }
  return true;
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

  static std::once_flag sodium_ready;
  // Only the hash is used, which needs nothing that can fail here.
  std::call_once(sodium_ready, [] {
    if (sodium_init() < 0) return;
  });

  Transfer t;
  t.model = &model;
  t.part = part;
  t.progress = &progress;
  t.cancel = &cancel;

  // TLS verified against the system's certificates, our user agent, at most
  // 10 redirects in a row.
  const HttpResult got = http_fetch({
      .url = std::string(model.address),
      .user_agent = options.user_agent,
      .max_redirects = 10,
      .stall_limit = options.stall_limit,
      .clock = options.clock,
      // Once the whole stated body is in, a late cancel no longer counts: the
      // model verifies and is kept.
      .stopped = [&] { return cancel.load() && !(t.begun && t.done >= t.total); },
      .on_head = [&](const HttpHead& head) { return begin_body(t, head); },
      .on_body = [&](std::string_view piece) { return on_body(t, piece); },
  });
  if (got.end == HttpEnd::stopped) t.cancelled = true;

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
  if (got.end == HttpEnd::stalled) {
    close_part();
    return fail("download failed: no data arrived for " +
                std::to_string(std::chrono::duration_cast<std::chrono::seconds>(options.stall_limit).count()) +
                " seconds");
  }
  if (got.end != HttpEnd::complete && !t.too_long) {
    close_part();
    return fail("download failed: " + got.error);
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
