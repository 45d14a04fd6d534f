// The program updates itself, end to end on the test's X display: an
// installed copy of an older version (a test program built as 0.1.1 that
// carries the development key) reaches the development server, which offers
// this build's signed package; the copy fetches and checks it, swaps its
// folder for the package's and starts again from it, and the program that
// comes back is this build.
#include <signal.h>

#include <fstream>

#include <gtest/gtest.h>

#include "common/fileio.h"
#include "common/json.h"
#include "follow/minisign.h"
#include "platform/app_folder.h"
#include "tests/e2e/desktop_run.h"
#include "tools/devserver/dev_site.h"
#include "tools/signing/signing.h"

namespace tolvey::e2e {
namespace {

const std::string kNew = "0.1.2";

std::string installed_version(const RunFolders& folders) {
  auto text = read_file(folders.home / "app-installed.json");
  if (!text) return "";
  auto json = Json::parse(*text, nullptr, false);
  return json.is_object() ? json.value("version", "") : "";
}

TEST(UpdateTest, AnInstalledCopyUpdatesItselfFromTheDevServer) {
  RunFolders folders;
  // The installed copy: the old program, the helper beside it, the marker.
  const fs::path app = folders.root / "installed" / "tolvey";
  fs::create_directories(app / "helper");
  fs::copy_file(build_dir() / "tolvey_desktop_e2e_old", app / "tolvey_desktop");
  fs::copy_file(build_dir() / "tolvey", app / "tolvey");
  fs::copy_file(build_dir() / "helper" / "helper.json", app / "helper" / "helper.json");
  std::ofstream(app / platform::kAppFolderMarker) << "{}\n";

  // The release: this build's package, signed with the development key.
  const fs::path release = folders.root / "release";
  fs::create_directories(release);
  const std::string name = "tolvey-" + kNew + "-linux-x86_64.tar.gz";
  auto package = read_file(build_dir() / "package" / "release" / name);
  ASSERT_TRUE(package) << "app_package made no " << name;
  std::ofstream(release / name, std::ios::binary) << *package;
  auto secret = read_file(build_dir() / "dev-keys" / "tolvey-dev.key");
  ASSERT_TRUE(secret);
  auto sig = sign_minisign({reinterpret_cast<const std::uint8_t*>(package->data()), package->size()}, *secret, true,
                           "timestamp:1\tversion:" + kNew);
  ASSERT_TRUE(sig.ok()) << sig.error();
  Json update = {{"version", kNew},
                 {"pub_date", "2026-12-14T00:00:00Z"},
                 {"platforms",
                  {{"linux-x86_64-tarball",
                    {{"url", "http://0/" + name},
                     {"signature", encode_base64({reinterpret_cast<const std::uint8_t*>(sig->data()), sig->size()})}}}}}};
  std::ofstream(release / "update.json") << update.dump(2);

  TestServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  DevSiteOptions site;
  site.site = source_dir() / "tools/devserver/site";
  site.release = release;
  serve_dev_site(server, site);
  folders.name_server(server.address());

  Program program(app / "tolvey_desktop", {}, folders.env());
  ASSERT_GT(program.pid(), 0);
  auto logged = [&](const std::string& line) {
    return wait_until([&] { return folders.log().find(line) != std::string::npos || program.ended(); }, kPageLimit) &&
           folders.log().find(line) != std::string::npos;
  };
  ASSERT_TRUE(logged("update: the server runs " + kNew + ", this app is 0.1.1: fetching it")) << folders.log();
  ASSERT_TRUE(logged("update: " + kNew + " fetched and its signature checked")) << folders.log();
  ASSERT_TRUE(logged("update: installing " + kNew + " by itself (no card is working)")) << folders.log();
  ASSERT_TRUE(logged("update: " + kNew + " is in place: restarting")) << folders.log();

  // The same process starts again from the new folder: this build.
  EXPECT_TRUE(wait_until([&] { return installed_version(folders) == kNew || program.ended(); }, kPageLimit))
      << folders.log();
  EXPECT_EQ(installed_version(folders), kNew);
  // Its own check finds it runs the server's version.
  EXPECT_TRUE(logged("helper: running")) << folders.log();
  EXPECT_EQ(read_file(app / "tolvey_desktop"), read_file(build_dir() / "tolvey_desktop"));
  // Once the new copy runs, the old one kept aside is gone.
  EXPECT_TRUE(wait_until(
      [&] {
        for (const auto& e : fs::directory_iterator(app.parent_path()))
          if (e.path().filename().string().starts_with(".tolvey.")) return false;
        return true;
      },
      kPageLimit));

  ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
  EXPECT_EQ(program.wait_exit(kQuitLimit), 0) << folders.log();
}

}  // namespace
}  // namespace tolvey::e2e
