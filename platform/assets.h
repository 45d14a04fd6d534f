// The program's own local origin (tolvey-app://localhost): pages served from
// an asset table that the program is given.
// Thread-safety: an AssetSource is called on the main thread; serve_local is
// a pure function.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvey::platform {

struct Asset {
  std::string content_type;  // "text/html; charset=utf-8"
  std::string bytes;
  std::string policy;  // this answer's Content-Security-Policy; empty: the app's own
};

// Looks a path ("/index.html") up; may decompress on the way.
using AssetSource = std::function<std::optional<Asset>(std::string_view path)>;

// A source over a fixed table.
AssetSource asset_table(std::map<std::string, Asset, std::less<>> table);

struct LocalResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The answer for one request on the local origin: the asset with its content
// type, its content security policy (else `csp`) and nosniff; 404 for an
// unknown path.
LocalResponse serve_local(const AssetSource& assets, std::string_view csp, std::string_view path);

}  // namespace tolvey::platform
