#include "server/helper_protocol.h"

#include <gtest/gtest.h>

#include "server/helper_state.h"

namespace tolvey {
namespace {

TEST(HelperProtocolTest, RequestsAreCompactAndSorted) {
  EXPECT_EQ(encode_request(Json{{"cmd", "stop"}}, 1), "{\"cmd\":\"stop\",\"id\":1}\n");
  Json r = Json::object();
  r["name"] = "n";
  r["cmd"] = "login-start";
  r["anonKey"] = "k";
  r["id"] = 99;  // replaced
  r["nested"] = Json{{"z", 1}, {"a", Json::array({Json{{"y", 1}, {"b", 2}}})}};
  EXPECT_EQ(encode_request(r, 7),
            "{\"anonKey\":\"k\",\"cmd\":\"login-start\",\"id\":7,\"name\":\"n\","
            "\"nested\":{\"a\":[{\"b\":2,\"y\":1}],\"z\":1}}\n");
}

TEST(HelperProtocolTest, ClassifiesLines) {
  struct Case {
    const char* line;
    LineKind kind;
    std::uint64_t id = 0;
  };
  const Case cases[] = {
      {R"({"reply": 3, "ok": true, "folder": "x"})", LineKind::kReply, 3},
      {R"({"reply": 3, "event": "state"})", LineKind::kReply, 3},
      {R"({"reply": -1, "event": "state", "state": "running"})", LineKind::kReport},
      {R"({"reply": 2.0})", LineKind::kOther},
      {R"({"reply": 1e2})", LineKind::kOther},
      {R"({"event": "hello"})", LineKind::kReport},
      {R"({"event": "open", "path": "/x"})", LineKind::kOther},
      {R"([1, 2])", LineKind::kOther},
      {R"("text")", LineKind::kOther},
      {"not json", LineKind::kNotJson},
      {"{\"a\":1} trailing", LineKind::kNotJson},
  };
  for (const auto& c : cases) {
    HelperLine h = classify_line(c.line);
    EXPECT_EQ(h.kind, c.kind) << c.line;
    EXPECT_EQ(h.reply_id, c.id) << c.line;
  }
}

TEST(HelperProtocolTest, StateReports) {
  HelperState s;
  auto apply = [&](const char* json) { apply_state_report(s, Json::parse(json)); };
  apply(R"({"event":"hello","state":"running","version":"1","build":"b","working":3,
            "computer":{"id":"c","name":"n"},"olderThanServer":true,"busyPid":5,"detail":"d"})");
  EXPECT_EQ(s.state, "running");
  EXPECT_EQ(s.computer, (Computer{"c", "n"}));
  EXPECT_EQ(s.working, 3u);
  EXPECT_TRUE(s.older_than_server);
  EXPECT_EQ(s.busy_pid, 5u);
  EXPECT_EQ(s.detail, "d");
  // Missing "detail", "busyPid", "olderThanServer" clear them; the others stay.
  apply(R"({"event":"state","state":"held"})");
  EXPECT_EQ(s.version, "1");
  EXPECT_EQ(s.build, "b");
  EXPECT_EQ(s.working, 3u);
  EXPECT_EQ(s.computer, (Computer{"c", "n"}));
  EXPECT_FALSE(s.older_than_server);
  EXPECT_EQ(s.busy_pid, std::nullopt);
  EXPECT_EQ(s.detail, std::nullopt);
  apply(R"({"working":4294967297,"state":7,"olderThanServer":"yes"})");
  EXPECT_EQ(s.working, 1u);
  EXPECT_EQ(s.state, "held");
  apply(R"({"computer":{"id":"a"}})");
  EXPECT_EQ(s.computer, std::nullopt);
  apply(R"({"computer":{"id":"a","name":"b"}})");
  apply(R"({"computer":null})");
  EXPECT_EQ(s.computer, std::nullopt);
}

TEST(HelperProtocolTest, StateJson) {
  EXPECT_EQ(dump_json(helper_state_to_value(HelperState{})),
            R"({"state":"starting","version":null,"build":null,"computer":null,)"
            R"("working":0,"olderThanServer":false,"busyPid":null,"detail":null})");
  HelperState s;
  s.computer = Computer{"i", "n"};
  s.busy_pid = 9;
  EXPECT_EQ(dump_json(keeper_event_value(s)),
            R"({"event":"keeper","state":{"state":"starting","version":null,"build":null,)"
            R"("computer":{"id":"i","name":"n"},"working":0,"olderThanServer":false,)"
            R"("busyPid":9,"detail":null}})");
}

LineReader reader_over(std::string data, std::size_t chunk = 3) {
  auto pos = std::make_shared<std::size_t>(0);
  auto text = std::make_shared<std::string>(std::move(data));
  return LineReader([=](char* buf, std::size_t n) -> Result<std::size_t> {
    std::size_t k = std::min({n, chunk, text->size() - *pos});
    text->copy(buf, k, *pos);
    *pos += k;
    return k;
  });
}

TEST(HelperProtocolTest, ReadsLines) {
  LineReader r = reader_over("one\r\ntwo\n\nlast");
  EXPECT_EQ(**r.next(), "one");
  EXPECT_EQ(**r.next(), "two");
  EXPECT_EQ(**r.next(), "");
  EXPECT_EQ(**r.next(), "last");
  EXPECT_FALSE(*r.next());
  LineReader bad = reader_over("ok\nbad \xff\nnever\n");
  EXPECT_EQ(**bad.next(), "ok");
  EXPECT_FALSE(bad.next().ok());
  std::string long_line(20000, 'x');
  LineReader big = reader_over(long_line + "\n", 8192);
  EXPECT_EQ(**big.next(), long_line);
}

TEST(HelperProtocolTest, LogTextsAreSafe) {
  SecretMask mask;
  mask.note_request(Json{{"cmd", "login-start"}, {"anonKey", "s3cret"}, {"web", "w"}});
  EXPECT_EQ(mask.mask("echo {\"anonKey\":\"s3cret\"} s3cret"),
            "echo {\"anonKey\":\"[hidden]\"} [hidden]");
  EXPECT_EQ(mask.mask("w stays"), "w stays");
}

}  // namespace
}  // namespace tolvey
