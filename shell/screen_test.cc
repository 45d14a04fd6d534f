#include "shell/screen.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvey {
namespace {

struct Recorder : EventSink {
  std::vector<std::string> sent;
  void emit_all(std::string_view event, const Json& payload) override {
    sent.push_back(std::string(event) + " " + dump_json(payload));
  }
  void emit_to(std::string_view, std::string_view, const Json&) override {}
  void keep_answer(std::string_view label, std::string_view command, const Json& value) override {
    sent.push_back("keep " + std::string(label) + " " + std::string(command) + " " + dump_json(value));
  }
};

TEST(Screen, JsonForms) {
  struct Case { Screen screen; const char* json; };
  const Case cases[] = {
      {screens::Loading{}, R"({"screen":"loading"})"},
      {screens::Where{}, R"({"screen":"where","address":null,"error":null,"changing":false})"},
      {screens::Where{"http://a", "No.", true}, R"({"screen":"where","address":"http://a","error":"No.","changing":true})"},
      {screens::Confirm{"https://b", "B", std::nullopt}, R"({"screen":"confirm","origin":"https://b","name":"B","path":null})"},
      {screens::Takeover{"terminal", "linux", std::nullopt}, R"({"screen":"takeover","kind":"terminal","system":"linux","error":null})"},
      {screens::Unreachable{"https://b", "Nothing answered at https://b."}, R"({"screen":"unreachable","origin":"https://b","words":"Nothing answered at https://b."})"},
      {screens::Update{"0.2.0", "0.1.2", "Why", false}, R"({"screen":"update","version":"0.2.0","current":"0.1.2","reason":"Why","failed":false})"},
      {screens::Server{}, R"({"screen":"server"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(dump_json(screen_json(c.screen)), c.json);
}

TEST(Screen, StartsLoadingAndKeepsTheLastSet) {
  Recorder sink;
  ScreenState state(&sink);
  EXPECT_EQ(dump_json(screen_json(state.current())), R"({"screen":"loading"})");
  state.set(screens::Where{});
  state.set(screens::Server{});
  EXPECT_TRUE(std::holds_alternative<screens::Server>(state.current()));
  // Each record is left with the main window's page before its event goes.
  EXPECT_EQ(sink.sent, (std::vector<std::string>{
                           R"(keep main screen_state {"screen":"where","address":null,"error":null,"changing":false})",
                           R"(tolvey:screen {"screen":"where","address":null,"error":null,"changing":false})",
                           R"(keep main screen_state {"screen":"server"})",
                           R"(tolvey:screen {"screen":"server"})",
                       }));
}

}  // namespace
}  // namespace tolvey
