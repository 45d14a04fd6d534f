// The probe: one GET of {address}/tolvey-app.json that tells whether a
// Tolvey answers at an address, and with what description.
//
//   ServerAnswer answer = probe_server("http://127.0.0.1:8787");  // blocks up to 6 s
//
// Each probe makes its own HTTP client and shares nothing, so several may run
// at once. It blocks its caller: run it on a worker or the blocking pool,
// never on the window thread. Thread-safety: any thread.
#pragma once

#include <cstddef>
#include <stop_token>
#include <string_view>

#include "common/clock.h"
#include "common/result.h"
#include "server/server_file.h"

namespace tolvey {

struct ProbeOptions {
  Millis limit{6000};                    // one deadline over connect, TLS, head and body
  std::size_t max_body = 4 * 1024 * 1024;  // a larger body is no description of ours
  std::stop_token stop;                  // when stopped, the request is abandoned (Nothing)
};

// The server's description, or ProbeError: Nothing (no usable answer in
// time; detail is the client's text), NotTolvey (status outside 200-299,
// decided when the head ends, or a body that is no description, or one
// larger than max_body) or TooOld. No redirect is followed.
[[nodiscard]] ServerAnswer probe_server(std::string_view address, const ProbeOptions& options = {});

// The check that connecting to a typed address makes before the address
// becomes the chosen server: normalise_address, then a probe. The normalised
// address when a Tolvey answers there (its description is dropped), else the
// sentence for the person (normalise_address's, or probe_error_text's for
// the normalised address). Blocks like probe_server.
[[nodiscard]] Result<std::string> check_typed_address(std::string_view typed, const ProbeOptions& options = {});

}  // namespace tolvey
