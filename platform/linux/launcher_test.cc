#include "platform/launcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/fileio.h"
#include "common/test_dir.h"

namespace tolvey::platform {
namespace {

namespace fs = std::filesystem;

// Waits for a file the launched program writes last; the bound only keeps a
// broken run from hanging.
bool wait_for(const fs::path& file) {
  for (int i = 0; i < 6000; ++i) {
    if (fs::exists(file)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string text_of(const fs::path& p) { return read_file(p).value_or("<missing>"); }

// The script reads its own shell's descriptors and process record ($$)
// through programs that write their files themselves: a shell redirection
// would open descriptors in the shell being looked at.
constexpr const char* kProbe = R"(d=$1; shift
find /proc/$$/fd/ -mindepth 1 -fprintf "$d/fds" '%f %l\n'
cp /proc/$$/stat "$d/stat"
printf '%s\n' "$@" > "$d/args"
pwd > "$d/pwd"
: > "$d/done"
)";

TEST(LauncherTest, StartsDetachedWithExactArgumentsInTheFolder) {
  TestDir dir;
  const fs::path folder = dir / "a b'c$(touch pwned)";
  fs::create_directories(folder);
  const fs::path out = dir / "out";
  fs::create_directories(out);
  // A descriptor of ours without close-on-exec must still stay ours.
  int leaky[2];
  ASSERT_EQ(::pipe(leaky), 0);

  auto launcher = make_system_launcher();
  const std::vector<std::string> odd = {"two words", "it's \"quoted\"", "$(touch pwned)", ""};
  std::vector<std::string> args = {"-c", kProbe, "sh", out.string()};
  args.insert(args.end(), odd.begin(), odd.end());
  // A bare name is found on PATH.
  Status st = launcher->launch({"sh", args, folder});
  ASSERT_TRUE(st) << st.error();

  // Nothing is left for us to reap: the middle child is gone and the program
  // belongs to someone else.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  ASSERT_TRUE(wait_for(out / "done"));
  ::close(leaky[0]);
  ::close(leaky[1]);

  std::string expected_args;
  for (const auto& a : odd) expected_args += a + "\n";
  EXPECT_EQ(text_of(out / "args"), expected_args);
  EXPECT_EQ(text_of(out / "pwd"), folder.string() + "\n");
  // Only the three standard streams, each on /dev/null.
  std::vector<std::string> fds;
  std::istringstream listing(text_of(out / "fds"));
  for (std::string line; std::getline(listing, line);) fds.push_back(line);
  std::sort(fds.begin(), fds.end());
  EXPECT_EQ(fds, (std::vector<std::string>{"0 /dev/null", "1 /dev/null", "2 /dev/null"}));
  EXPECT_FALSE(fs::exists(folder / "pwned"));
  EXPECT_FALSE(fs::exists(dir / "pwned"));

  // Fields after the name: state, parent, group, session.
  std::string stat = text_of(out / "stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 1));
  std::string state;
  long parent = 0, group = 0, session = 0;
  fields >> state >> parent >> group >> session;
  EXPECT_NE(parent, ::getpid());
  EXPECT_NE(session, ::getsid(0));
  EXPECT_NE(session, 0);
}

TEST(LauncherTest, FailuresGiveTheSystemText) {
  TestDir dir;
  write_text(dir / "plain", "#!/bin/sh\n");
  ::chmod((dir / "plain").c_str(), 0644);
  struct Case {
    fs::path program;
    fs::path folder;
    std::string text;
  };
  const Case cases[] = {
      {"/nonexistent/program", {}, "No such file or directory"},
      {"tolvey-no-such-program", {}, "No such file or directory"},
      {"/bin/sh", dir / "missing", "No such file or directory"},
      {"/bin/sh", dir / "plain", "Not a directory"},
      {dir / "plain", {}, "Permission denied"},
  };
  auto launcher = make_system_launcher();
  for (const auto& c : cases) {
    Status st = launcher->launch({c.program, {"-c", "true"}, c.folder});
    EXPECT_EQ(st.error(), c.text) << c.program << " in " << c.folder;
  }
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(LauncherTest, FindProgramSearchesOnlyAbsoluteFoldersInOrder) {
  TestDir dir;
  auto make = [&](const fs::path& p, fs::perms perms) {
    write_text(p, "#!/bin/sh\n");
    fs::permissions(p, perms);
  };
  const auto exec = fs::perms::owner_all;
  const auto plain = fs::perms::owner_read | fs::perms::owner_write;
  make(dir / "a" / "term", plain);
  make(dir / "b" / "term", exec);
  make(dir / "c" / "term", exec);
  fs::create_directories(dir / "d" / "term");
  const std::string a = (dir / "a").string(), b = (dir / "b").string(),
                    c = (dir / "c").string(), d = (dir / "d").string();

  struct Case {
    std::string name;
    std::string path;
    std::optional<fs::path> found;
  };
  const Case cases[] = {
      {"term", a + ":" + b + ":" + c, dir / "b" / "term"},  // not executable: skipped
      {"term", c + "::" + b, dir / "c" / "term"},
      {"term", d + ":" + c, dir / "c" / "term"},  // a folder is no program
      {"term", "", std::nullopt},
      {"term", "relative:" + a, std::nullopt},
      {"", b, std::nullopt},
      {(dir / "b" / "term").string(), "", dir / "b" / "term"},
      {(dir / "a" / "term").string(), b, std::nullopt},
  };
  for (const auto& k : cases) EXPECT_EQ(find_program(k.name, k.path), k.found) << k.name << " in " << k.path;
}

}  // namespace
}  // namespace tolvey::platform
