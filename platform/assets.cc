#include "platform/assets.h"

#include <memory>

namespace tolvey::platform {

AssetSource asset_table(std::map<std::string, Asset, std::less<>> table) {
  auto shared = std::make_shared<const std::map<std::string, Asset, std::less<>>>(std::move(table));
  return [shared](std::string_view path) -> std::optional<Asset> {
    auto it = shared->find(path);
    if (it == shared->end()) return std::nullopt;
    return it->second;
  };
}

LocalResponse serve_local(const AssetSource& assets, std::string_view csp, std::string_view path) {
  LocalResponse r;
  std::optional<Asset> asset = assets ? assets(path) : std::nullopt;
  std::string_view policy = asset && !asset->policy.empty() ? std::string_view(asset->policy) : csp;
  if (!policy.empty()) r.headers.emplace_back("Content-Security-Policy", std::string(policy));
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  if (!asset) {
    r.status = 404;
    r.content_type = "text/plain; charset=utf-8";
    r.body = "Not found.";
    return r;
  }
  r.content_type = std::move(asset->content_type);
  r.body = std::move(asset->bytes);
  return r;
}

}  // namespace tolvey::platform
