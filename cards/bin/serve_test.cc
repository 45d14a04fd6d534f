// `cardwick serve` as a real child process on pipes.
#include <gtest/gtest.h>

#include <thread>

#include "cards/testing/child.h"

namespace cardwick {
namespace {

using std::chrono::milliseconds;
using testing::Child;
using testing::cardwick_path;

constexpr const char* kReady =
    R"({"event":"ready","version":"0.4.1","protocol":1,"platform":"linux","supported":true})";

std::unique_ptr<Child> serve() {
  auto child = Child::spawn({cardwick_path(), "serve"});
  EXPECT_TRUE(child);
  return child;
}

// Sends the input, closes stdin and collects stdout and the status.
std::vector<std::string> converse(std::string_view input, int* status = nullptr) {
  auto child = serve();
  std::thread writer([&] {
    child->write(input);
    child->close_stdin();
  });
  auto lines = child->read_lines_to_end();
  writer.join();
  const int st = child->wait().value_or(-1);
  if (status) *status = st;
  EXPECT_EQ(st, 0);
  return lines;
}

TEST(Serve, ReadyComesFirstEvenWhenInputIsWaiting) {
  auto child = serve();
  child->write("{\"cmd\":\"post\",\"title\":\"a\",\"id\":\"x\"}\n{\"cmd\":\"list\"}\n");
  EXPECT_EQ(child->read_line(), kReady);
  EXPECT_EQ(child->read_line(), R"({"event":"posted","id":"x"})");
  EXPECT_EQ(child->read_line(), R"({"event":"cards","ids":["x"]})");
  child->close_stdin();
  EXPECT_EQ(child->wait(), 0);
}

TEST(Serve, PostCloseListQuit) {
  const auto lines = converse(
      "{\"cmd\":\"post\",\"title\":\"a\",\"id\":\"one\",\"sticky\":true}\n"
      "[\"post\",\"two\",\"b\"]\n"
      "{\"cmd\":\"list\"}\n"
      "{\"cmd\":\"close\",\"id\":\"one\"}\n"
      "{\"cmd\":\"close\",\"id\":\"nobody\"}\n"
      "{\"cmd\":\"list\"}\n"
      "{\"cmd\":\"post\"}\n"
      "{\"cmd\":\"set_options\",\"corner\":\"middle\"}\n"
      "{\"cmd\":\"quit\"}\n"
      "{\"cmd\":\"list\"}\n");
  EXPECT_EQ(lines, (std::vector<std::string>{
                       kReady,
                       R"({"event":"posted","id":"one"})",
                       R"({"event":"posted","id":"two"})",
                       R"({"event":"cards","ids":["one","two"]})",
                       R"({"event":"dismiss","id":"one","how":"closed"})",
                       R"({"event":"cards","ids":["two"]})",
                       R"({"event":"error","message":"post: a title or a body is needed","id":"auto-1","command":"{\"cmd\":\"post\"}"})",
                       R"({"event":"error","message":"corner: one of top-right, bottom-right, top-left, bottom-left","command":"{\"cmd\":\"set_options\",\"corner\":\"middle\"}"})",
                   }));
}

TEST(Serve, LineEndsBlankLinesAndByteOrderMarks) {
  const auto lines = converse(
      "{\"cmd\":\"list\"}\r\n"
      "{\"cmd\":\"list\"}\r\r\n"
      "  \t\f\r\n"
      "\n"
      "\xEF\xBB\xBF{\"cmd\":\"list\"}\n"
      "\xEF\xBB\xBF\n"
      "\x01\x02\n"
      "\f{\"cmd\":\"list\"}\n"
      "{\"cmd\":\"list\"}");  // no line end at the very end
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[1], R"({"event":"cards","ids":[]})");
  EXPECT_EQ(lines[2], R"({"event":"cards","ids":[]})");
  EXPECT_EQ(lines[3], R"({"event":"cards","ids":[]})");
  EXPECT_EQ(lines[4].rfind(R"({"event":"error","message":"bad command: )", 0), 0u) << lines[4];
  EXPECT_NE(lines[5].find(R"("command":"")"), std::string::npos) << lines[5];
  EXPECT_NE(lines[6].find("bad command: expected value at column 1"), std::string::npos) << lines[6];
  EXPECT_EQ(lines[7], R"({"event":"cards","ids":[]})");
}

TEST(Serve, LineLengthLimit) {
  const std::string list = R"({"cmd":"list"})";
  const std::string exact = list + std::string(262144 - list.size(), ' ');
  const auto lines = converse(exact + "\n" + exact + " \n" + exact + "\r\n" + list + "\n");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], R"({"event":"cards","ids":[]})");
  // The echo: the first 200 printable characters (spaces print) and "…".
  const std::string too_long =
      R"({"event":"error","message":"line longer than 262144 bytes","command":"{\"cmd\":\"list\"})" +
      std::string(200 - list.size(), ' ') + "\xE2\x80\xA6\"}";
  EXPECT_EQ(lines[2], too_long);
  EXPECT_EQ(lines[3], too_long);  // the carriage return counts
  EXPECT_EQ(lines[4], R"({"event":"cards","ids":[]})");
}

TEST(Serve, QueuedLinesAreWrittenBeforeTheEnd) {
  std::string input;
  for (int i = 0; i < 500; ++i) input += "[\"list\"]\n";
  const auto lines = converse(input);
  EXPECT_EQ(lines.size(), 501u);
}

TEST(Serve, CardsTimeOutOnTheCardThread) {
  auto child = serve();
  child->write(R"({"cmd":"post","title":"a","id":"t","timeout_ms":100})" "\n");
  EXPECT_EQ(child->read_line(), kReady);
  EXPECT_EQ(child->read_line(), R"({"event":"posted","id":"t"})");
  EXPECT_EQ(child->read_line(), R"({"event":"dismiss","id":"t","how":"timeout"})");
  child->write("[\"quit\"]\n");
  EXPECT_EQ(child->wait(), 0);
}

TEST(Serve, AnUnreadStdoutDropsEventsAndCountsThem) {
  auto child = serve();
  std::string input;
  for (int i = 0; i < 5; ++i) {
    input += R"({"cmd":"post","sticky":true,"title":"t","id":")" + std::string(120, 'a' + i) + "\"}\n";
  }
  for (int i = 0; i < 5000; ++i) input += "{\"cmd\":\"list\"}\n";
  ASSERT_TRUE(child->write(input));
  // Reading starts only once the program has taken in every line (then the
  // writer has long been stuck and the input thread has given up waiting).
  ASSERT_TRUE(child->wait_input_taken());
  std::this_thread::sleep_for(milliseconds(1000));
  std::vector<std::string> lines;
  std::uint64_t dropped = 0;
  while (auto line = child->read_line()) {
    if (line->find("dropped: stdout was not read") != std::string::npos) {
      dropped = std::stoull(line->substr(line->find(R"("message":")") + 11));
      break;
    }
    lines.push_back(*line);
  }
  child->close_stdin();
  for (auto& l : child->read_lines_to_end()) lines.push_back(l);
  EXPECT_EQ(child->wait(), 0);
  std::size_t cards = 0;
  for (const auto& l : lines) cards += l.starts_with(R"({"event":"cards")");
  EXPECT_GT(dropped, 0u);
  EXPECT_EQ(cards + dropped, 5000u);
  EXPECT_EQ(lines[0], kReady);
}

TEST(Serve, AClosedStdoutEndsTheProgramWithZero) {
  auto child = serve();
  EXPECT_EQ(child->read_line(), kReady);
  child->close_stdout();
  child->write("{\"cmd\":\"list\"}\n{\"cmd\":\"list\"}\n");
  EXPECT_EQ(child->wait(), 0);
}

TEST(Serve, BadCommandsAreReportedWithAnEcho) {
  const auto lines = converse(
      "{\"cmd\":\"post\",\"title\":\"a\",\"title\":\"b\"}\n"
      "[\"quit\",null]\n" +
      std::string(1000, 'x') + "\n");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1],
            R"({"event":"error","message":"bad command: duplicate field `title`","command":"{\"cmd\":\"post\",\"title\":\"a\",\"title\":\"b\"}"})");
  EXPECT_NE(lines[2].find("bad command: invalid length 1"), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find(std::string(200, 'x') + "\xE2\x80\xA6\"}"), std::string::npos);
}

}  // namespace
}  // namespace cardwick
