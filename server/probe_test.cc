#include "server/probe.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/test_env.h"
#include "tools/testserver/test_server.h"

namespace tolvey {
namespace {

const std::string kFile = R"({"tolvey":1,"name":"Home","web":"w","api":"a","anonKey":"k"})";
constexpr Millis kLimit{1500};  // the probe's 6 s, shortened; the slow cases last far longer

using K = ProbeError::Kind;

class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.ok()) << server_.error(); }
  ServerAnswer probe() { return probe_server(server_.address(), {.limit = kLimit}); }
  void serve(Route r) { server_.route("/tolvey-app.json", std::move(r)); }
  TestServer server_;
};

K kind(const ServerAnswer& a) {
  EXPECT_TRUE(std::holds_alternative<ProbeError>(a)) << "a description was read";
  return std::holds_alternative<ProbeError>(a) ? std::get<ProbeError>(a).kind : K(-1);
}

TEST_F(ProbeTest, ReadsTheDescriptionWithOneFreshGet) {
  serve({.body = kFile});
  auto a = probe();
  ASSERT_TRUE(std::holds_alternative<ServerFile>(a));
  EXPECT_EQ(std::get<ServerFile>(a).name, "Home");
  auto b = probe();
  ASSERT_TRUE(std::holds_alternative<ServerFile>(b));
  EXPECT_EQ(server_.connections(), 2);  // no connection is reused
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/tolvey-app.json");
}

TEST_F(ProbeTest, ReadsChunkedAndPiecewiseBodiesWithinTheLimit) {
  serve({.body = kFile, .piece = 7, .chunked = true});
  EXPECT_TRUE(std::holds_alternative<ServerFile>(probe()));
  serve({.body = kFile, .piece = 20, .piece_delay = Millis(10)});
  EXPECT_TRUE(std::holds_alternative<ServerFile>(probe()));
}

TEST_F(ProbeTest, InvalidUtf8ReadsAsReplacementCharacters) {
  serve({.body = R"({"tolvey":1,"name":"a)" "\xff\xfe" R"(b","web":"w","api":"a","anonKey":"k"})"});
  auto a = probe();
  ASSERT_TRUE(std::holds_alternative<ServerFile>(a));
  EXPECT_EQ(std::get<ServerFile>(a).name, "a\uFFFD\uFFFDb");
}

TEST_F(ProbeTest, AnswersThatAreNotADescription) {
  const std::pair<Route, K> cases[] = {
      {{.status = 404, .body = kFile}, K::NotTolvey},
      {{.status = 500, .body = "oops"}, K::NotTolvey},
      {{.body = "<!doctype html><p>Welcome"}, K::NotTolvey},
      {{.status = 204}, K::NotTolvey},
      {{.body = R"({"tolvey":2})"}, K::TooOld},
      // The status counts when the head ends: a slow body does not make it Nothing.
      {{.status = 404, .body = std::string(100, 'x'), .piece = 1, .piece_delay = Millis(200)}, K::NotTolvey},
      // Larger than any description: refused without holding it.
      {{.body = std::string(5 * 1024 * 1024, ' ')}, K::NotTolvey},
      {{.body = std::string(5 * 1024 * 1024, ' '), .piece = 64 * 1024, .chunked = true}, K::NotTolvey},
  };
  // Each of these ends by itself, well before any limit; a generous one keeps
  // a slow machine (a sanitizer build reading megabytes) from turning the
  // refusal of a large body into Nothing.
  for (const auto& [route, want] : cases) {
    serve(route);
    auto answer = probe_server(server_.address(), {.limit = Millis(20'000)});
    EXPECT_EQ(kind(answer), want) << route.status << " " << route.body.substr(0, 30);
  }
}

TEST_F(ProbeTest, FollowsNoRedirect) {
  server_.route("/elsewhere/tolvey-app.json", {.body = kFile});
  for (int status : {301, 302, 307, 308}) {
    serve(redirect(server_.address() + "/elsewhere/tolvey-app.json", status));
    EXPECT_EQ(kind(probe()), K::NotTolvey) << status;
  }
  for (const auto& r : server_.requests()) EXPECT_EQ(r.path, "/tolvey-app.json");
}

TEST_F(ProbeTest, NothingWhenNoWholeAnswerComesInTime) {
  const Route cases[] = {
      {.body = kFile, .head_delay = Millis(30'000)},
      {.body = kFile, .piece = 1, .piece_delay = Millis(200)},  // trickled past the deadline
      {.body = kFile, .content_length = kFile.size() + 100},    // fewer bytes than declared, then closed
      {.never_answer = true},
  };
  for (const auto& route : cases) {
    serve(route);
    auto a = probe();
    EXPECT_EQ(kind(a), K::Nothing);
    if (std::holds_alternative<ProbeError>(a)) {
      EXPECT_FALSE(std::get<ProbeError>(a).detail.empty());
    }
  }
}

TEST(Probe, NothingAnswersOnAClosedPort) {
  std::string address = "http://127.0.0.1:" + std::to_string(closed_port());
  auto a = probe_server(address, {.limit = kLimit});
  ASSERT_TRUE(std::holds_alternative<ProbeError>(a));
  const auto& e = std::get<ProbeError>(a);
  EXPECT_EQ(e.kind, K::Nothing);
  EXPECT_NE(e.detail, "");
  EXPECT_EQ(probe_error_text(e, address), "Nothing answered at " + address + ".");
  EXPECT_TRUE(probe_error_log_form(e).starts_with("Nothing { detail: \""));
}

TEST(Probe, NothingForAnAddressThatIsNoUrl) {
  auto a = probe_server("not an address", {.limit = kLimit});
  ASSERT_TRUE(std::holds_alternative<ProbeError>(a));
  EXPECT_EQ(std::get<ProbeError>(a).kind, K::Nothing);
}

// An https address straight and through a CONNECT proxy (https_proxy): the
// proxy's own "200 Connection established" is no answer of the server's.
// This server speaks no TLS, so the handshake fails and nothing usable
// answered, on either road; through the proxy a port where nothing listens
// gets the proxy's refusal of the tunnel, which is no answer either.
TEST_F(ProbeTest, OnlyTheServersOwnHeadCountsThroughAProxy) {
  serve({.body = kFile});
  TestServer proxy({.tunnel = true});
  ASSERT_TRUE(proxy.ok()) << proxy.error();
  const std::string https = "https://127.0.0.1:" + std::to_string(server_.port());
  const std::string closed = "https://127.0.0.1:" + std::to_string(closed_port());
  EnvVar no_proxy("no_proxy", std::nullopt), no_proxy_upper("NO_PROXY", std::nullopt);
  EnvVar upper("HTTPS_PROXY", std::nullopt), all("ALL_PROXY", std::nullopt);
  {
    EnvVar direct("https_proxy", std::nullopt);
    EXPECT_EQ(kind(probe_server(https, {.limit = kLimit})), K::Nothing);
  }
  EnvVar via("https_proxy", proxy.address());
  auto a = probe_server(https, {.limit = kLimit});
  EXPECT_EQ(kind(a), K::Nothing);
  if (auto* e = std::get_if<ProbeError>(&a)) {
    EXPECT_NE(e->detail, "");
  }
  EXPECT_EQ(kind(probe_server(closed, {.limit = kLimit})), K::Nothing);
  auto tunnels = proxy.requests();
  ASSERT_EQ(tunnels.size(), 2u);  // both went through the proxy
  EXPECT_EQ(tunnels[0].method, "CONNECT");
  EXPECT_EQ(tunnels[0].target, "127.0.0.1:" + std::to_string(server_.port()));
}

TEST_F(ProbeTest, AStoppedProbeIsAbandoned) {
  serve({.never_answer = true});
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(Millis(100));
    stop.request_stop();
  });
  // With a limit of minutes, only the stop ends this probe.
  auto a = probe_server(server_.address(), {.limit = Millis(600'000), .stop = stop.get_token()});
  stopper.join();
  EXPECT_EQ(kind(a), K::Nothing);
}

TEST_F(ProbeTest, CheckTypedAddressNormalisesThenProbes) {
  serve({.body = kFile});
  std::string port = std::to_string(server_.port());
  auto ok = check_typed_address("  127.0.0.1:" + port + "/some/page ", {.limit = kLimit});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, "http://127.0.0.1:" + port);

  serve({.body = R"({"tolvey":3})"});
  EXPECT_EQ(check_typed_address("127.0.0.1:" + port, {.limit = kLimit}).error(),
            "The Tolvey at http://127.0.0.1:" + port + " is newer than this app. Get the app again from it.");
  serve({.status = 404});
  EXPECT_EQ(check_typed_address("http://127.0.0.1:" + port + "/x", {.limit = kLimit}).error(),
            "http://127.0.0.1:" + port + " answered, but it is not a Tolvey.");
  std::string closed = std::to_string(closed_port());
  EXPECT_EQ(check_typed_address("127.0.0.1:" + closed, {.limit = kLimit}).error(),
            "Nothing answered at http://127.0.0.1:" + closed + ".");
  EXPECT_EQ(check_typed_address(" ftp://h ").error(), "ftp://h is not an http:// or https:// address.");
}

}  // namespace
}  // namespace tolvey
