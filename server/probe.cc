#include "server/probe.h"

#include <string>

#include "common/http_client.h"
#include "common/utf8.h"
#include "server/address.h"

namespace tolvey {

// A final status outside 200-299 ends the probe before any of the body is
// read, and so does a body declared or grown larger than max_body.
ServerAnswer probe_server(std::string_view address, const ProbeOptions& options) {
  std::string body;
  const HttpResult got = http_fetch({
      .url = std::string(address) + "/tolvey-app.json",
      .limit = options.limit,
      .max_body = options.max_body,
      .stopped = [&] { return options.stop.stop_requested(); },
      .on_head = [](const HttpHead& head) { return head.status >= 200 && head.status <= 299; },
      .on_body = [&](std::string_view piece) { body += piece; return true; },
  });
  switch (got.end) {
    case HttpEnd::refused:
    case HttpEnd::too_large: return ProbeError::not_tolvey();
    case HttpEnd::complete: return parse_server_answer(decode_lossy(body));
    default: return ProbeError::nothing(got.error);
  }
}

Result<std::string> check_typed_address(std::string_view typed, const ProbeOptions& options) {
  auto address = normalise_address(typed);
  if (!address) return address;
  auto answer = probe_server(*address, options);
  if (auto* error = std::get_if<ProbeError>(&answer)) return fail(probe_error_text(*error, *address));
  return address;
}

}  // namespace tolvey
