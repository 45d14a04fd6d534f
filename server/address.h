// The chosen server is named by its origin: "http://host:8080", never a path
// or a trailing "/". Every address the program stores, compares or probes is
// made by normalise_address, and two addresses name the same server exactly
// when their texts are equal.
//
// Thread-safety: pure functions, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/url.h"

namespace tolvey {

// The typed text as a server address, or a sentence for the person:
// "Type the address you open Tolvey at in a browser.", "{} is not a web
// address." or "{} is not an http:// or https:// address." ({} the trimmed
// text). "http://" is put in front when the text holds no "://".
[[nodiscard]] Result<std::string> normalise_address(std::string_view typed);

// Whether `url` lies on `origin` (a server address): its origin serialised
// equals the text byte for byte. An opaque origin (about:, data:, file:, the
// app's own scheme) lies on no server.
bool origin_of(const Url& url, std::string_view origin);

// The same for an address given as text; one that does not parse lies on no
// server.
bool origin_of(std::string_view url, std::string_view origin);

// The text when it is a safe path on the server: it begins with "/" but not
// "//", holds no "\\", no "://" and no control character, and is shorter
// than 2048 bytes.
std::optional<std::string> server_path_of(std::string_view text);

}  // namespace tolvey
