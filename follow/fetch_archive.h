// Fetching the server's helper archive whole into memory: one GET, no
// redirect followed, one time limit over the whole exchange, and a size cap
// checked against the announced length before the body and against the body
// while it arrives.
//
//   auto body = fetch_archive("http://127.0.0.1:8787/app/helper.tar.gz", {});
//
// Thread-safety: blocks its caller (the blocking pool); any thread, several
// fetches may run at once.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/result.h"

namespace tolvey {

inline constexpr std::uint64_t kMaxHelperArchive = 419'430'400;  // 400 MiB
inline constexpr const char* kHelperTooLarge =
    "the server's helper is larger than any helper should be.";

struct FetchOptions {
  Millis limit{600'000};                      // from sending until the body has been read
  std::uint64_t max_bytes = kMaxHelperArchive;  // one byte more is refused
  std::stop_token stop;                       // abandons the request
};

// The body, or: "could not fetch {url}: {client's text}", "{url} answered
// {status} {reason}.", or kHelperTooLarge.
[[nodiscard]] Result<std::vector<std::uint8_t>> fetch_archive(const std::string& url,
                                                              const FetchOptions& options = {});

// "404 Not Found"; "<unknown status code>" stands for the reason of a
// number without one.
std::string status_with_reason(long status);

}  // namespace tolvey
