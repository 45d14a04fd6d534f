#include "shell/problems.h"

#include <gtest/gtest.h>

#include "common/fileio.h"
#include "common/test_dir.h"

namespace tolvey {
namespace {

namespace fs = std::filesystem;

TEST(Problems, KeepsTheNewestTwentyInMemoryAndFile) {
  TestDir dir;
  const fs::path log = dir.path() / "tolvey-app.log";
  int announced = 0;
  ProblemList list(log, Json::array(), [&] { ++announced; });
  for (int i = 1; i <= 21; ++i) list.note("what " + std::to_string(i), "helper", "");
  EXPECT_EQ(announced, 21);
  const Json saved = load_problems(log);
  ASSERT_EQ(saved.size(), 20u);
  EXPECT_EQ(saved[0]["what"], "what 2");
  EXPECT_EQ(saved[19]["what"], "what 21");
  EXPECT_EQ(saved, list.snapshot());
}

TEST(Problems, FileFormCutsAndLog) {
  TestDir dir;
  const fs::path log = dir.path() / "tolvey-app.log";
  ProblemList list(log, Json::array(), nullptr);
  const std::string what(301, 'w'), detail = std::string(3999, 'd') + "\xC3\xA9" + "x";
  list.note(what, "window main", detail);
  list.note("The app's helper failed", "helper", "");

  const std::string file = *read_file(problems_path(log));
  EXPECT_TRUE(file.ends_with("},{\"detail\":\"\",\"what\":\"The app's helper failed\",\"where\":\"helper\"}]"));
  const Json saved = load_problems(log);
  EXPECT_EQ(saved[0]["what"].get<std::string>().size(), 300u);
  EXPECT_EQ(saved[0]["detail"], std::string(3999, 'd') + "\xC3\xA9");

  const std::string lines = *read_file(log);
  EXPECT_NE(lines.find(" problem: window main: " + what + ": " + detail + "\n"), std::string::npos);
  EXPECT_NE(lines.find(" problem: helper: The app's helper failed\n"), std::string::npos);
}

TEST(Problems, EntriesReadBackAreWrittenWithTheirMembersInOrder) {
  TestDir dir;
  const fs::path log = dir.path() / "tolvey-app.log";
  ASSERT_TRUE(write_file_whole(problems_path(log),
                               R"([{"where":"helper","what":"The app's helper failed","detail":"d"},)"
                               R"({"z":{"b":1,"a":[{"y":0,"x":1}]},"a":null},"text"])")
                  .ok());
  ProblemList list(log, load_problems(log), nullptr);
  list.note("x", "voice", "");
  EXPECT_EQ(read_file(problems_path(log)).value_or(""),
            R"([{"detail":"d","what":"The app's helper failed","where":"helper"},)"
            R"({"a":null,"z":{"a":[{"x":1,"y":0}],"b":1}},"text",)"
            R"({"detail":"","what":"x","where":"voice"}])");
}

TEST(Problems, LoadTakesAnyArrayAndRefusesTheRest) {
  TestDir dir;
  const fs::path log = dir.path() / "tolvey-app.log";
  struct Case { std::string file; std::size_t size; };
  std::string many = "[";
  for (int i = 0; i < 25; ++i) many += (i ? ",\"p" : "\"p") + std::to_string(i) + "\"";
  many += "]";
  const Case cases[] = {
      {"[\"one\",\"two\"]", 2}, {many, 20}, {"{}", 0}, {"3", 0}, {"[] []", 0}, {"[1] x", 0}, {"[", 0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(write_file_whole(problems_path(log), c.file).ok());
    EXPECT_EQ(load_problems(log).size(), c.size) << c.file;
  }
  ASSERT_TRUE(write_file_whole(problems_path(log), many).ok());
  EXPECT_EQ(load_problems(log)[19], "p19");
}

TEST(Problems, TakeEmptiesListAndRemovesFile) {
  TestDir dir;
  const fs::path log = dir.path() / "tolvey-app.log";
  ProblemList list(log, Json::array({"kept from before"}), nullptr);
  list.note("x", "voice", "y");
  const Json taken = list.take();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0], "kept from before");
  EXPECT_FALSE(fs::exists(problems_path(log)));
  EXPECT_TRUE(list.take().empty());
}

}  // namespace
}  // namespace tolvey
