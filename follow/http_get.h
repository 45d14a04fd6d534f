// One plain HTTP GET of a whole body into memory, for the app's update file
// and package: a deadline over the whole request, a cap on the body, and the
// status code.
//
//   auto got = http_get({.url = u, .accept = "application/json", .limit = Millis(120000)});
//   if (got.ok() && got->status == 200) use(got->body);
//
// Each call makes its own client and shares nothing. It blocks its caller:
// run it on a worker or the blocking pool. Thread-safety: any thread.
#pragma once

#include <cstddef>
#include <string>

#include "common/clock.h"
#include "common/result.h"

namespace tolvey {

struct HttpGet {
  std::string url;
  std::string accept;
  std::string user_agent;
  Millis limit{120000};                      // connection, head and body together
  std::size_t max_body = 1024u * 1024 * 1024;  // a larger body fails
};

struct HttpAnswer {
  long status = 0;
  std::string body;
};

// The answer, whatever its status; a failed or late request gives the HTTP
// client's text.
[[nodiscard]] Result<HttpAnswer> http_get(const HttpGet& request);

}  // namespace tolvey
