// Web addresses as the WHATWG URL Standard parses and serialises them, for
// what this program needs: the special schemes (http, https, ws, wss, ftp,
// file), any other scheme (the app's own screens, about:, data:, blob:),
// hosts as domains (international names through IDNA), IPv4 and IPv6, and
// references resolved against a base.
//
//   auto page = parse_url("HTTPS://Example.COM:443/a/../b?x#y");
//   page->href();    // "https://example.com/b?x#y"
//   page->origin();  // "https://example.com"
//   parse_url("../c", &*page)->href();  // "https://example.com/c"
//
// Thread-safety: a Url is a plain value; every function may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvey {

struct Url {
  std::string scheme;                 // lower case, without ":"
  std::string username;               // percent-encoded
  std::string password;               // percent-encoded
  std::optional<std::string> host;    // serialised: "example.com", "1.2.3.4", "[::1]", "" for file
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::vector<std::string> path;      // segments, unless opaque_path
  std::string opaque;                 // the path of "about:blank" and the like
  bool opaque_path = false;
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"

  bool special() const;
  // The whole address, as the Standard serialises it.
  std::string href() const;
  // The ASCII serialisation of the origin: "scheme://host[:port]", the origin
  // of the wrapped address for blob:, and "null" for an opaque origin.
  std::string origin() const;

  // The parts as a browser's URL object names them.
  std::string protocol() const { return scheme + ":"; }
  std::string hostname() const { return host.value_or(""); }
  std::string port_text() const { return port ? std::to_string(*port) : ""; }
  std::string pathname() const;
  std::string search() const { return query && !query->empty() ? "?" + *query : ""; }
  std::string hash() const { return fragment && !fragment->empty() ? "#" + *fragment : ""; }
};

// Parses `input` as an absolute address, or as a reference against `base`.
// None when the Standard's parser fails.
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

bool is_special_scheme(std::string_view scheme);

// 80 for http and ws, 443 for https and wss, 21 for ftp; none otherwise.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// A query read as application/x-www-form-urlencoded name-value pairs, in
// order: "+" is a blank, percent escapes are decoded (bad UTF-8 becomes
// U+FFFD), empty pieces are skipped.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query);

}  // namespace tolvey
