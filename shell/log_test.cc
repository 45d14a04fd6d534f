#include "shell/log.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/fileio.h"
#include "common/test_dir.h"

namespace tolvey {
namespace {

namespace fs = std::filesystem;

TEST(UtcStamp, FormatsCivilDates) {
  struct Case { std::uint64_t s; const char* text; };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},          // leap day of a century year
      {1763251199, "2025-11-15T23:59:59Z"},
      {4107542400, "2100-03-01T00:00:00Z"},         // 2100 is no leap year
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, "10000-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(utc_stamp(c.s), c.text) << c.s;
  EXPECT_EQ(unix_seconds(WallTime{} - std::chrono::hours(5)), 0u);
}

TEST(LogLine, AppendsStampedLinesAndCreatesTheFolder) {
  TestDir dir;
  const fs::path log = dir.path() / "a" / "b" / "tolvey-app.log";
  FakeClock clock(WallTime{std::chrono::seconds(0)});
  log_line(log, "start: one", clock);
  log_line(log, "", clock);
  EXPECT_EQ(read_file(log),
            "1970-01-01T00:00:00Z start: one\n"
            "1970-01-01T00:00:00Z \n");
}

// Texts from outside (a helper's detail, a page's error, a server's answer, a
// file name) reach the log inside lines of ours: none can begin a line that
// looks like one, or move a terminal's cursor when the log is shown.
TEST(LogLine, ControlCharactersAreEscapedSoNoTextForgesALine) {
  TestDir dir;
  const fs::path log = dir.path() / "tolvey-app.log";
  FakeClock clock(WallTime{std::chrono::seconds(0)});
  struct Case { std::string text, logged; };
  const Case cases[] = {
      {"helper: running (x\n2026-01-01T00:00:00Z start: forged)",
       "helper: running (x\\n2026-01-01T00:00:00Z start: forged)"},
      {"a\r\nb\tc", "a\\r\\nb\\tc"},
      {"red \x1b[31m!\x7f", "red \\u001b[31m!\\u007f"},
      {"next line\xc2\x85here", "next line\\u0085here"},  // C1 NEL
      {std::string("nul\0byte", 8), "nul\\u0000byte"},
      // Ordinary text stays as it is: quotes, backslashes, any language, and
      // bytes that are not UTF-8.
      {R"(server: http://h: Nothing { detail: "a \"b\" c\\d" })", R"(server: http://h: Nothing { detail: "a \"b\" c\\d" })"},
      {"voice: ünïcødé — 日本語 \xff\xfe", "voice: ünïcødé — 日本語 \xff\xfe"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(!fs::exists(log) || fs::remove(log));
    log_line(log, c.text, clock);
    EXPECT_EQ(read_file(log), "1970-01-01T00:00:00Z " + c.logged + "\n") << c.logged;
  }
}

TEST(LogLine, MovesAsideOnlyPastTheLimitKeepingOneOldFile) {
  TestDir dir;
  const fs::path log = dir.path() / "tolvey-app.log";
  const fs::path old = dir.path() / "tolvey-app.log.1";
  FakeClock clock(WallTime{std::chrono::seconds(0)});
  ASSERT_TRUE(write_file_whole(old, "older").ok());

  ASSERT_TRUE(write_file_whole(log, std::string(kLogLimit, 'x')).ok());
  log_line(log, "at the limit", clock);
  EXPECT_EQ(fs::file_size(log), kLogLimit + 34);
  EXPECT_EQ(read_file(old), "older");

  log_line(log, "fresh", clock);
  EXPECT_EQ(read_file(log), "1970-01-01T00:00:00Z fresh\n");
  EXPECT_EQ(fs::file_size(old), kLogLimit + 34);
  EXPECT_FALSE(fs::exists(dir.path() / "tolvey-app.log.1.1"));
}

TEST(LogLine, ConcurrentWritersLoseNoLineAcrossAMove) {
  TestDir dir;
  const fs::path log = dir.path() / "tolvey-app.log";
  ASSERT_TRUE(write_file_whole(log, std::string(kLogLimit + 1, 'x')).ok());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) log_line(log, "t" + std::to_string(t) + " line " + std::to_string(i));
    });
  for (auto& th : threads) th.join();
  const std::string fresh = *read_file(log);
  EXPECT_EQ(std::count(fresh.begin(), fresh.end(), '\n'), 400);
}

TEST(LogLine, UnwritableLogIsSilent) {
  TestDir dir;
  fs::create_directories(dir.path() / "tolvey-app.log");  // a folder in the file's place
  log_line(dir.path() / "tolvey-app.log", "lost");
  EXPECT_TRUE(fs::is_directory(dir.path() / "tolvey-app.log"));
}

}  // namespace
}  // namespace tolvey
