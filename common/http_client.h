// One HTTP GET over libcurl, the only place the program sets up its HTTP
// client: http and https only, no signals, an optional deadline over the
// whole exchange, optional redirects, an optional no-progress limit, a stop
// question asked while waiting, a cap on the body, and callbacks for the
// server's final head and for each piece of its body.
//
//   auto got = http_fetch({.url = u, .limit = Millis(6000), .max_body = 4096,
//                          .on_head = [](const HttpHead& h) { return h.status == 200; },
//                          .on_body = [&](std::string_view piece) { body += piece; return true; }});
//   if (got.end != HttpEnd::complete) log(got.error);
//
// Only the server's own heads reach on_head: a proxy's answer to CONNECT
// (https_proxy), interim 1xx heads and redirects that are followed are
// skipped. Each call makes its own client and shares nothing; it blocks its
// caller (a worker or the blocking pool). Thread-safety: any thread; the
// callbacks run on the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"

namespace tolvey {

struct HttpHead {
  long status = 0;
  std::string_view reason;              // the status line's phrase ("Not Found"), may be empty
  std::optional<std::uint64_t> length;  // the announced Content-Length
};

enum class HttpEnd {
  complete,   // the whole answer was read
  failed,     // the client gave up (error says why: no connection, TLS, deadline, ...)
  refused,    // on_head or on_body said no
  too_large,  // the announced length or the body passed max_body
  stopped,    // `stopped` said yes while waiting
  stalled,    // no byte of the body arrived for stall_limit
};

struct HttpResult {
  HttpEnd end = HttpEnd::failed;
  long status = 0;    // the server's final status; 0 when no head of its own came
  std::string error;  // the client's text whenever end is not complete
};

struct HttpRequest {
  std::string url;
  std::vector<std::string> headers;  // whole lines: "Accept: application/json"
  std::string user_agent;            // empty: none sent
  Millis limit{0};                   // connect, head and body together; 0: none
  long max_redirects = 0;            // 0: a redirect is the answer
  Millis stall_limit{0};             // no body byte this long (connecting included) fails; 0: none
  Clock* clock = nullptr;            // for stall_limit; real_clock() when null
  std::uint64_t max_body = std::numeric_limits<std::uint64_t>::max();  // one byte more is too large
  std::function<bool()> stopped;     // asked about once a second while waiting, and as data flows
  std::function<bool(const HttpHead&)> on_head;  // false ends the request (refused)
  std::function<bool(std::string_view)> on_body;  // false ends the request (refused)
};

[[nodiscard]] HttpResult http_fetch(const HttpRequest& request);

}  // namespace tolvey
