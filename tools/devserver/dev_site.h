// What the development server serves: a stand-in for the person's Tolvey
// that the desktop program can probe, show and talk to.
//
//   GET /tolvey-app.json   the server description, made from DevSiteOptions
//   GET /                  a demo server page that calls the page API
//   GET /meters            the meters page
//   GET /<asset>           the site folder's scripts and style sheets
//   GET /app/<name>        a file of the files folder (helper archives, the
//                          app's update file), when one is given
//   GET /release/update.json  the app's update file of the release folder, its
//                          download addresses moved onto this server
//   GET /release/<name>    a file of the release folder (the app's package)
//   GET /models/<name>     a speech model of the models folder, when one is given
//
// Thread-safety: the handler may run on any number of threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "tools/testserver/test_server.h"

namespace tolvey {

struct DevSiteOptions {
  std::string name = "Development Tolvey";
  std::uint32_t format = 1;                     // the description's "tolvey"
  std::optional<std::string> app_version;       // "app" "version" when set
  std::filesystem::path site;                   // the pages and assets
  std::optional<std::filesystem::path> files;   // served under /app/
  // A signed app release (update.json and its package) served under
  // /release/; the description names its update file, and its version
  // unless app_version is set.
  std::optional<std::filesystem::path> release;
  std::optional<std::string> helper;            // "app" "helper" (JSON text) when set
  std::optional<std::filesystem::path> models;  // served under /models/
};

// The server description for a server at `address`.
std::string dev_description(const DevSiteOptions& options, const std::string& address);

// Answers the pages, assets and files (not the description), for a server
// at `address`.
TestServer::Handler dev_site_handler(DevSiteOptions options, std::string address = {});

// Serves the description (again, after a change of `options`).
void serve_description(TestServer& server, const DevSiteOptions& options);

// Serves the description and the site on `server`.
void serve_dev_site(TestServer& server, DevSiteOptions options);

}  // namespace tolvey
