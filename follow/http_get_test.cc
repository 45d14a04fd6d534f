#include "follow/http_get.h"

#include <gtest/gtest.h>

#include "common/test_env.h"
#include "tools/testserver/test_server.h"

namespace tolvey {
namespace {

// Through a CONNECT proxy (https_proxy) the proxy's "200 Connection
// established" is no answer of the server's. This server speaks no TLS, so
// the request fails with the client's text rather than giving the proxy's
// status; a tunnel the proxy refuses (a port where nothing listens) is no
// answer either.
TEST(HttpGet, ThroughAProxyOnlyTheServersOwnAnswerCounts) {
  TestServer server, proxy({.tunnel = true});
  ASSERT_TRUE(server.ok()) << server.error();
  ASSERT_TRUE(proxy.ok()) << proxy.error();
  server.route("/update/linux.json", {.body = "{}"});
  HttpsProxy via(proxy.address());
  for (std::uint16_t port : {server.port(), closed_port()}) {
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/update/linux.json";
    SCOPED_TRACE(url);
    auto got = http_get({.url = url, .accept = "application/json", .limit = Millis(1500)});
    ASSERT_FALSE(got.ok()) << got->status;
    EXPECT_NE(got.error(), "");
  }
  auto tunnels = proxy.requests();
  ASSERT_EQ(tunnels.size(), 2u);
  EXPECT_EQ(tunnels[0].method, "CONNECT");
  EXPECT_EQ(tunnels[0].target, "127.0.0.1:" + std::to_string(server.port()));
}

}  // namespace
}  // namespace tolvey
