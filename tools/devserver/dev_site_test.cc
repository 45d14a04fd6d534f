#include "tools/devserver/dev_site.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/test_dir.h"
#include "server/probe.h"

namespace tolvey {
namespace {

class DevSiteTest : public ::testing::Test {
 protected:
  void start(DevSiteOptions options) {
    options.site = TOLVEY_DEVSERVER_SITE;
    ASSERT_TRUE(server_.ok());
    serve_dev_site(server_, std::move(options));
  }
  TestServer server_;
};

TEST_F(DevSiteTest, IsATolveyForTheProbe) {
  start({.name = "Dev", .app_version = "9.9.9"});
  auto answer = probe_server(server_.address());
  ASSERT_TRUE(std::holds_alternative<ServerFile>(answer));
  const auto& file = std::get<ServerFile>(answer);
  EXPECT_EQ(file.name, "Dev");
  EXPECT_EQ(file.web, server_.address());
  EXPECT_EQ(file.app.version, "9.9.9");
}

TEST_F(DevSiteTest, ANewerFormatIsTooOldForUs) {
  start({.format = 2});
  auto answer = probe_server(server_.address());
  ASSERT_TRUE(std::holds_alternative<ProbeError>(answer));
  EXPECT_EQ(std::get<ProbeError>(answer).kind, ProbeError::Kind::TooOld);
}

TEST(DevSite, DescriptionReadsAsAServerFile) {
  auto answer = parse_server_answer(dev_description({}, "http://127.0.0.1:8787"));
  ASSERT_TRUE(std::holds_alternative<ServerFile>(answer));
  EXPECT_EQ(std::get<ServerFile>(answer).api, "http://127.0.0.1:8787/api");
}

TEST(DevSite, ServesPagesAndKeepsFilesInTheirFolder) {
  TestDir dir;
  const auto& root = dir.path();
  std::filesystem::create_directories(root / "files");
  std::ofstream(root / "files" / "helper.tar.gz") << "archive";
  std::ofstream(root / "secret.txt") << "secret";
  auto handler = dev_site_handler({.site = TOLVEY_DEVSERVER_SITE, .files = root / "files"});
  auto get = [&](std::string path) { return handler(Request{.method = "GET", .target = path, .path = path}); };

  auto page = get("/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("/demo.js"), std::string::npos);
  auto meters = get("/meters");
  ASSERT_TRUE(meters);
  EXPECT_NE(meters->body.find("/meters.js"), std::string::npos);
  auto script = get("/tolvey-bridge.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->headers[0].second, "text/javascript; charset=utf-8");
  auto archive = get("/app/helper.tar.gz");
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->body, "archive");
  for (std::string outside : {"/app/../secret.txt", "/app/..%2fsecret.txt", "/app/", "/app/x/../../secret.txt",
                              "/nothing.js", "/../CMakeLists.txt"})
    EXPECT_FALSE(get(outside)) << outside;
}

TEST_F(DevSiteTest, OffersItsReleaseOnItsOwnAddress) {
  TestDir dir;
  std::ofstream(dir / "update.json")
      << R"({"version":"1.4.0","platforms":{"linux-x86_64-tarball":{"url":"http://elsewhere:1/x/tolvey.tar.gz","signature":"S"}}})";
  std::ofstream(dir / "tolvey.tar.gz") << "package";
  start({.release = dir.path()});
  auto answer = probe_server(server_.address());
  ASSERT_TRUE(std::holds_alternative<ServerFile>(answer));
  const auto& file = std::get<ServerFile>(answer);
  EXPECT_EQ(file.app.version, "1.4.0");
  EXPECT_EQ(file.app.update, "/release/update.json");
  auto handler = dev_site_handler({.release = dir.path()}, server_.address());
  auto get = [&](std::string path) { return handler(Request{.method = "GET", .target = path, .path = path}); };
  auto update = get("/release/update.json");
  ASSERT_TRUE(update);
  EXPECT_NE(update->body.find(server_.address() + "/release/tolvey.tar.gz"), std::string::npos) << update->body;
  auto package = get("/release/tolvey.tar.gz");
  ASSERT_TRUE(package);
  EXPECT_EQ(package->body, "package");
  EXPECT_FALSE(get("/release/../update.json"));
}

TEST(DevSite, ServesModelsFromTheirFolderOnly) {
  TestDir dir;
  std::filesystem::create_directories(dir.path() / "models");
  std::ofstream(dir.path() / "models" / "ggml-base.en.bin") << "model";
  std::ofstream(dir.path() / "secret.txt") << "secret";
  auto get = [](const TestServer::Handler& handler, std::string path) {
    return handler(Request{.method = "GET", .target = path, .path = path});
  };
  auto with = dev_site_handler({.site = TOLVEY_DEVSERVER_SITE, .models = dir.path() / "models"});
  auto model = get(with, "/models/ggml-base.en.bin");
  ASSERT_TRUE(model);
  EXPECT_EQ(model->body, "model");
  EXPECT_FALSE(get(with, "/models/../secret.txt"));
  EXPECT_FALSE(get(dev_site_handler({.site = TOLVEY_DEVSERVER_SITE}), "/models/ggml-base.en.bin"));
}

}  // namespace
}  // namespace tolvey
