#include "tools/devserver/dev_site.h"

#include <nlohmann/json.hpp>

#include "common/fileio.h"

namespace tolvey {
namespace {

std::string content_type(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".json") return "application/json";
  if (ext == ".svg") return "image/svg+xml";
  return "application/octet-stream";
}

// A file named by one plain path segment of `name`, inside `folder`; none
// for anything that could step outside it.
std::optional<Route> file_route(const std::filesystem::path& folder, std::string_view name) {
  if (name.empty() || name.find_first_of("/\\%") != name.npos || name == "." || name == "..") return std::nullopt;
  auto path = folder / std::string(name);
  auto bytes = read_file(path);
  if (!bytes || !std::filesystem::is_regular_file(path)) return std::nullopt;
  return Route{.headers = {{"Content-Type", content_type(path)}, {"Cache-Control", "no-store"}},
               .body = std::move(*bytes)};
}

// The release's update file with every download address on `address`:
// the package was signed before anyone knew where it would be served.
std::optional<nlohmann::json> release_update_file(const std::filesystem::path& release, const std::string& address) {
  auto text = read_file(release / "update.json");
  if (!text) return std::nullopt;
  auto file = nlohmann::json::parse(*text, nullptr, false);
  if (!file.is_object()) return std::nullopt;
  auto moved = [&](nlohmann::json& entry) {
    if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string()) return;
    const std::string url = entry["url"];
    entry["url"] = address + "/release/" + url.substr(url.find_last_of('/') + 1);
  };
  moved(file);
  if (file.contains("platforms") && file["platforms"].is_object())
    for (auto& [key, entry] : file["platforms"].items()) moved(entry);
  return file;
}

}  // namespace

std::string dev_description(const DevSiteOptions& options, const std::string& address) {
  nlohmann::json app = nlohmann::json::object();
  if (options.app_version) app["version"] = *options.app_version;
  if (options.release) {
    app["update"] = "/release/update.json";
    auto update = release_update_file(*options.release, address);
    if (!options.app_version && update && update->contains("version")) app["version"] = (*update)["version"];
  }
  if (options.helper) app["helper"] = nlohmann::json::parse(*options.helper);
  nlohmann::json file = {
      {"tolvey", options.format}, {"name", options.name}, {"web", address},
      {"api", address + "/api"},  {"anonKey", "dev-anon-key"}, {"app", app},
  };
  return file.dump(2) + "\n";
}

void serve_description(TestServer& server, const DevSiteOptions& options) {
  server.route("/tolvey-app.json",
               Route{.headers = {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}},
                     .body = dev_description(options, server.address())});
}

void serve_dev_site(TestServer& server, DevSiteOptions options) {
  serve_description(server, options);
  server.set_handler(dev_site_handler(std::move(options), server.address()));
}

TestServer::Handler dev_site_handler(DevSiteOptions options, std::string address) {
  return [options, address](const Request& request) -> std::optional<Route> {
    std::string_view path = request.path;
    if (path == "/" || path == "/index.html") return file_route(options.site, "index.html");
    if (path == "/meters") return file_route(options.site, "meters.html");
    if (path.starts_with("/app/") && options.files) return file_route(*options.files, path.substr(5));
    if (path == "/release/update.json" && options.release) {
      auto file = release_update_file(*options.release, address);
      if (!file) return std::nullopt;
      return Route{.headers = {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}},
                   .body = file->dump(2) + "\n"};
    }
    if (path.starts_with("/release/") && options.release) return file_route(*options.release, path.substr(9));
    if (path.starts_with("/models/") && options.models) return file_route(*options.models, path.substr(8));
    return file_route(options.site, path.substr(1));
  };
}

}  // namespace tolvey
