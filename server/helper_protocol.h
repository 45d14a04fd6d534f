// The helper's JSON-lines protocol: request lines, reading lines, telling
// replies from reports, and making the helper's own words safe to log.
//
// Thread-safety: pure functions; a LineReader belongs to one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace tolvey {

// The request with its "id", written compactly, the members of every object
// in ascending byte order of their names, and "\n".
std::string encode_request(const Json& request, std::uint64_t id);

// What one line of the helper's output is.
enum class LineKind { kNotJson, kReply, kReport, kOther };
struct HelperLine {
  LineKind kind = LineKind::kNotJson;
  Json value;
  std::uint64_t reply_id = 0;  // for kReply
};
HelperLine classify_line(std::string_view line);

// Reads lines through one 8192-byte buffer. A line ends with "\n" or "\r\n";
// a last line without an ending is a line too.
class LineReader {
 public:
  using ReadFn = std::function<Result<std::size_t>(char* buf, std::size_t n)>;
  explicit LineReader(ReadFn read) : read_(std::move(read)) {}

  // The next line; nothing at the end of the stream; an error when reading
  // fails or the line is not valid UTF-8.
  Result<std::optional<std::string>> next();

 private:
  ReadFn read_;
  char buf_[8192];
  std::size_t start_ = 0, end_ = 0;
  bool eof_ = false;
};

// Remembers the secret values sent to the helper (the server's "anonKey") and
// hides them in any text bound for the log.
class SecretMask {
 public:
  // Records the values of the request's secret members.
  void note_request(const Json& request);
  std::string mask(std::string text) const;

 private:
  mutable std::mutex mu_;
  std::set<std::string> secrets_;
};

}  // namespace tolvey
