#include "platform/terminal.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "common/fileio.h"
#include "common/test_dir.h"

namespace tolvey::platform {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kCommand = {"sh", "-c", R"(claude; exec "${SHELL:-sh}" -i)"};

void install(const fs::path& dir, const std::string& name, const std::string& body = "exit 0\n") {
  write_text(dir / name, "#!/bin/sh\n" + body);
  fs::permissions(dir / name, fs::perms::owner_all);
}

std::vector<std::string> with_command(std::vector<std::string> before) {
  before.insert(before.end(), kCommand.begin(), kCommand.end());
  return before;
}

TEST(TerminalTest, PicksTheFirstTerminalFoundWithItsArguments) {
  struct Case {
    std::vector<std::string> installed;
    std::optional<std::string> terminal;
    std::string picked;
    std::vector<std::string> before;
  };
  const Case cases[] = {
      {{"xdg-terminal-exec", "x-terminal-emulator", "xterm"}, "xterm", "xdg-terminal-exec", {}},
      {{"x-terminal-emulator", "gnome-terminal", "xterm"}, "xterm", "x-terminal-emulator", {"-e"}},
      {{"kitty", "gnome-terminal"}, "kitty", "kitty", {"-e"}},
      {{"gnome-terminal", "xterm"}, "not-installed", "gnome-terminal", {"--"}},
      {{"gnome-terminal", "xterm"}, "", "gnome-terminal", {"--"}},
      {{"konsole", "xfce4-terminal", "xterm"}, std::nullopt, "konsole", {"-e"}},
      {{"xfce4-terminal", "xterm"}, std::nullopt, "xfce4-terminal", {"-x"}},
      {{"xterm"}, std::nullopt, "xterm", {"-e"}},
  };
  for (const auto& c : cases) {
    TestDir dir;
    for (const auto& name : c.installed) install(dir.path(), name);
    const fs::path folder = dir / "repo";
    auto spec = terminal_launch(folder, {dir.path().string(), c.terminal});
    ASSERT_TRUE(spec) << c.picked << ": " << spec.error();
    EXPECT_EQ(spec->program, dir / c.picked);
    EXPECT_EQ(spec->args, with_command(c.before)) << c.picked;
    EXPECT_EQ(spec->working_folder, folder);
  }
}

TEST(TerminalTest, NoTerminalIsAClearSentence) {
  TestDir dir;
  write_text(dir / "xterm", "not executable");
  // A TERMINAL given as a path is used only when it is a program.
  auto spec = terminal_launch(dir.path(), {dir.path().string(), (dir / "xterm").string()});
  EXPECT_EQ(spec.error(), "No terminal program was found on this computer.");
  EXPECT_EQ(terminal_launch(dir.path(), {"", std::nullopt}).error(), kNoTerminal);
}

// A real start of a stand-in terminal that records what it was given: the
// folder's odd name reaches its working folder only.
TEST(TerminalTest, TheFolderIsOnlyTheWorkingFolder) {
  TestDir dir;
  const fs::path bin = dir / "bin";
  const fs::path out = dir / "out";
  fs::create_directories(out);
  install(bin, "xterm",
          "shift\n"  // the "-e"
          "printf '%s\\n' \"$@\" > '" + (out / "args").string() + "'\n"
          "pwd > '" + (out / "pwd").string() + "'\n"
          ": > '" + (out / "done").string() + "'\n");
  const fs::path folder = dir / "my repo 'x' $(touch pwned)";
  fs::create_directories(folder);

  auto spec = terminal_launch(folder, {bin.string(), std::nullopt});
  ASSERT_TRUE(spec) << spec.error();
  for (const auto& a : spec->args) EXPECT_EQ(a.find("repo"), std::string::npos) << a;
  Status st = make_system_launcher()->launch(*spec);
  ASSERT_TRUE(st) << st.error();
  for (int i = 0; i < 6000 && !fs::exists(out / "done"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(out / "done"));
  std::string expected;
  for (const auto& a : kCommand) expected += a + "\n";
  EXPECT_EQ(read_file(out / "args").value_or(""), expected);
  EXPECT_EQ(read_file(out / "pwd").value_or(""), folder.string() + "\n");
  EXPECT_FALSE(fs::exists(folder / "pwned"));
  EXPECT_FALSE(fs::exists(dir / "pwned"));
}

}  // namespace
}  // namespace tolvey::platform
