/*
 * Tests the command-line parser directly and then the built program run as a child process. The
 * parser tests cover mode selection, exact refusal texts including quoting, the one-card options,
 * and a table of timeout conversions. The program tests spawn cardwick, collect its stdout lines,
 * stderr and exit status, and check three things: the help, version and refusal output; the single
 * JSON dismiss line after a timeout or after stdin closes under --with-parent; and the error event
 * for an unreadable thumbnail.
 */
#include "cards/bin/cli.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "cards/testing/child.h"

namespace cardwick {
namespace {

using testing::Child;
using testing::cardwick_path;

// Takes the vector by value so tests can pass brace lists of string literals.
CliParse parse(std::vector<std::string> args) { return parse_command_line(args); }

// The exact sizes pin both texts, since any edit changes them.
TEST(CommandLine, TextsHaveTheirSizes) {
  // Both are printed as they stand: a stray edit to either shows here.
  EXPECT_EQ(kUsageText.size(), 377u);
  EXPECT_EQ(kHelpText.size(), 1486u);
  // The help names the one system the cards are shown on.
  EXPECT_TRUE(kHelpText.starts_with("Native notification cards for Linux.\n"));
}

// Only the first argument picks the mode, so trailing words after help or version are ignored.
TEST(CommandLine, ModesByTheFirstArgument) {
  EXPECT_EQ(parse({"--help", "--title", "A"}).mode, CliMode::help);
  EXPECT_EQ(parse({"-h"}).mode, CliMode::help);
  EXPECT_EQ(parse({"help", "x"}).mode, CliMode::help);
  EXPECT_EQ(parse({"--version", "extra"}).mode, CliMode::version);
  EXPECT_EQ(parse({"-V"}).mode, CliMode::version);
  EXPECT_EQ(parse({"serve"}).mode, CliMode::serve);
}

TEST(CommandLine, Refusals) {
  const struct {
    std::vector<std::string> args;
    const char* text;
  } cases[] = {
      {{}, "nothing to do"},
      {{"serve", "x"}, "serve takes no arguments"},
      {{"--title", "A", "serve"}, "unknown argument \"serve\""},
      {{"--title", "A", "--help"}, "unknown argument \"--help\""},
      {{"--colour"}, "unknown argument \"--colour\""},
      {{"bare"}, "unknown argument \"bare\""},
      {{"--title"}, "--title needs a value"},
      {{"--title", "A", "--kind"}, "--kind needs a value"},
      {{"--title", "   "}, "--title or --body is needed"},
      {{"--title", "A", "--kind", "Info"}, "--kind: unknown kind \"Info\""},
      {{"--title", "A", "--corner", "top-right "},
       "--corner: one of top-right, bottom-right, top-left, bottom-left, not \"top-right \""},
      {{"--title", "A", "--action", "a", "--action", "a", "--action", ""}, "--action: at most two"},
      {{"--title", "A", "--timeout", "-1"}, "--timeout: not a number of seconds: \"-1\""},
      // Quoting: escapes for the usual controls, \u{..} for other invisibles.
      {{"a\"b\\c\td\re\nf"}, "unknown argument \"a\\\"b\\\\c\\td\\re\\nf\""},
      {{std::string("x\0y", 3)}, "unknown argument \"x\\0y\""},
      {{"\x1b[1m\xC2\xA0\xE2\x80\x8B\xC3\xA9"}, "unknown argument \"\\u{1b}[1m\\u{a0}\\u{200b}\xC3\xA9\""},
  };
  for (const auto& c : cases) {
    const CliParse p = parse(c.args);
    EXPECT_EQ(p.mode, CliMode::refused) << c.text;
    EXPECT_EQ(p.refusal, c.text);
  }
}

TEST(CommandLine, OneShotOptions) {
  // "--title" here is the body's value, so the title stays empty, yet the body alone is enough. An
  // empty thumbnail path is accepted, and with no --timeout the timeout stays unset.
  CliParse p = parse({"--body", "--title", "--kind", "warning", "--sticky", "--sticky", "--silent",
                      "--action", "a:b:c", "--action", "ok", "--thumbnail", "", "--corner",
                      "bottom-left", "--app-name", "Mail", "--with-parent", "--kind", "error"});
  ASSERT_EQ(p.mode, CliMode::one_shot) << p.refusal;
  EXPECT_EQ(p.args.post.body, "--title");
  EXPECT_EQ(p.args.post.title, "");
  EXPECT_EQ(p.args.post.kind, Kind::error);  // the last value wins
  EXPECT_TRUE(p.args.post.sticky);
  EXPECT_EQ(p.args.post.sound, false);
  EXPECT_EQ(p.args.post.actions, (std::vector<ActionCmd>{{"a", "b:c"}, {"ok", "ok"}}));
  EXPECT_EQ(p.args.post.thumbnail, "");
  EXPECT_EQ(p.args.corner, "bottom-left");
  EXPECT_EQ(p.args.app_name, "Mail");
  EXPECT_TRUE(p.args.with_parent);
  EXPECT_FALSE(p.args.post.id);
  EXPECT_FALSE(p.args.post.timeout_ms);
  EXPECT_EQ(parse({"--title", "A", "--kind", "warning"}).args.post.kind, Kind::warn);
}

// Worked cases: "1.0005" rounds up to 1001 ms. "-0" is allowed but "-0.0001" is not. "1e400"
// overflows and is refused, while "1e-400" underflows to 0.
TEST(CommandLine, TimeoutSeconds) {
  const struct {
    const char* text;
    std::optional<std::uint64_t> ms;
  } cases[] = {
      {"3", 3000},        {"1.0005", 1001},  {"0.0004", 0},        {"-0", 0},
      {"0.5", 500},       {"+2", 2000},      {"2e0", 2000},        {"1e30", UINT64_MAX},
      {"1e-400", 0},      {"-1", {}},        {"inf", {}},          {"NaN", {}},
      {"5s", {}},         {" 5", {}},        {"5 ", {}},           {"", {}},
      {"1e400", {}},      {"+-1", {}},       {"-0.0001", {}},      {"0x10", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_timeout_seconds(c.text), c.ms) << c.text;
}

// The real program.

struct RunResult {
  // -1 when wait yields no status.
  int status;
  std::vector<std::string> out;
  std::string err;
};

// By default stdin is a pipe. Stdout is read to its end, then stderr, and only then does it wait
// for the exit status.
RunResult run(const std::vector<std::string>& args, Child::Stdin in = Child::Stdin::pipe) {
  std::vector<std::string> argv{cardwick_path()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = Child::spawn(argv, in);
  EXPECT_TRUE(child);
  RunResult r;
  r.out = child->read_lines_to_end();
  r.err = child->read_stderr_to_end();
  r.status = child->wait().value_or(-1);
  return r;
}

// Help goes to stdout as usage, a blank line, then help. A refusal goes to stderr as "cardwick: "
// plus the text, then the usage, with status 2.
TEST(CardwickProgram, HelpVersionAndRefusals) {
  RunResult r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  std::string joined;
  for (const auto& l : r.out) joined += l + "\n";
  EXPECT_EQ(joined, std::string(kUsageText) + "\n\n" + std::string(kHelpText) + "\n");

  r = run({"--version", "extra"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, (std::vector<std::string>{"cardwick 0.4.1"}));

  r = run({});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.out.empty());
  EXPECT_EQ(r.err, "cardwick: nothing to do\n" + std::string(kUsageText) + "\n");

  r = run({"--title", "A", "--timeout", "soon"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "cardwick: --timeout: not a number of seconds: \"soon\"\n" + std::string(kUsageText) + "\n");
}

// With no id given, the card is named "auto-1", and it reports a timeout dismissal once its 0.2 s
// run out.
TEST(CardwickProgram, OneShotCardTimesOut) {
  const RunResult r = run({"--title", "A", "--timeout", "0.2", "--app-name", "Mail", "--corner", "top-left"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, (std::vector<std::string>{R"({"event":"dismiss","id":"auto-1","how":"timeout"})"}));
}

// Stdin is already closed, so even a sticky card is closed at once and reported with how "closed".
TEST(CardwickProgram, WithParentClosesTheCardWhenStdinEnds) {
  const RunResult r = run({"--title", "A", "--sticky", "--with-parent"}, Child::Stdin::empty);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, (std::vector<std::string>{R"({"event":"dismiss","id":"auto-1","how":"closed"})"}));
}

// Writing to stdin does not end the card. Only closing stdin does.
TEST(CardwickProgram, WithParentWaitsForTheParentsStdin) {
  auto child = Child::spawn({cardwick_path(), "--body", "B", "--sticky", "--with-parent"});
  ASSERT_TRUE(child);
  EXPECT_FALSE(child->read_line(std::chrono::milliseconds(300)));  // the card stays meanwhile
  child->write("ignored input\n");
  child->close_stdin();
  EXPECT_EQ(child->read_line(), R"({"event":"dismiss","id":"auto-1","how":"closed"})");
  EXPECT_EQ(child->wait(), 0);
}

// A thumbnail failure is reported as an error event, yet the card still shows, times out and exits
// with status 0.
TEST(CardwickProgram, AThumbnailThatCannotBeReadIsReportedAndTheCardStillShows) {
  const RunResult r = run({"--title", "A", "--timeout", "0.1", "--thumbnail", "/nonexistent/shot.png"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, (std::vector<std::string>{
                       R"({"event":"error","message":"thumbnail: can't open the file","id":"auto-1"})",
                       R"({"event":"dismiss","id":"auto-1","how":"timeout"})"}));
}

}  // namespace
}  // namespace cardwick
