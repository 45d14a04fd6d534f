#include "platform/linux/single_instance.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

extern char** environ;

namespace tolvey::platform::linux {
namespace {

namespace fs = std::filesystem;

fs::path probe() { return fs::path(std::getenv("TOLVEY_BUILD_DIR")) / "platform" / "single_instance_probe"; }

struct Dir {
  fs::path path;
  Dir() {
    char t[] = "/tmp/tsi-XXXXXX";
    path = mkdtemp(t);
  }
  ~Dir() { fs::remove_all(path); }
};

pid_t launch(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

int wait_exit(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> lines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(SingleInstanceTest, LaunchCodecRoundTripsAndRefusesGarbage) {
  SecondLaunch l{{"/bin/t", "tolvey:?a=b", std::string("\xff\0x", 3)}, "/home/x"};
  auto back = decode_launch(encode_launch(l));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->args, l.args);
  EXPECT_EQ(back->cwd, l.cwd);
  std::string bytes = encode_launch(l);
  EXPECT_FALSE(decode_launch(bytes.substr(0, bytes.size() - 1)));
  EXPECT_FALSE(decode_launch(bytes + "x"));
  EXPECT_FALSE(decode_launch("TLV1\xff\xff\xff\xff"));
  EXPECT_FALSE(decode_launch("nope"));
}

TEST(SingleInstanceTest, SecondLaunchHandsOverArgumentsAndWorkingFolder) {
  Dir dir;
  fs::path out = dir.path / "out";
  pid_t first = launch({probe(), dir.path / "run", "app", out, "1", "first"});
  // The first copy says when it holds the guard.
  while (lines(out).empty()) usleep(10'000);
  pid_t second = launch({probe(), dir.path / "run", "app", out, "1", "tolvey:?server=x", "two words"});
  EXPECT_EQ(wait_exit(second), 0);
  EXPECT_EQ(wait_exit(first), 0);
  EXPECT_EQ(lines(out), (std::vector<std::string>{"primary", "tolvey:?server=x two words|" + fs::current_path().string()}));
}

TEST(SingleInstanceTest, TenLaunchesAtOnceGiveExactlyOnePrimary) {
  Dir dir;
  fs::path out = dir.path / "out";
  std::vector<pid_t> pids;
  for (int i = 0; i < 10; ++i)
    pids.push_back(launch({probe(), dir.path / "run", "app", out, "9", "n" + std::to_string(i)}));
  for (pid_t p : pids) EXPECT_EQ(wait_exit(p), 0);
  auto got = lines(out);
  EXPECT_EQ(std::count(got.begin(), got.end(), "primary"), 1);
  EXPECT_EQ(got.size(), 10u);  // the primary and nine handed-over launches
}

TEST(SingleInstanceTest, DeadPrimaryIsReplaced) {
  Dir dir;
  fs::path out = dir.path / "out";
  pid_t first = launch({probe(), dir.path / "run", "app", out, "5"});
  while (lines(out).empty()) usleep(10'000);
  kill(first, SIGKILL);
  wait_exit(first);
  ASSERT_TRUE(fs::exists(dir.path / "run" / "app.sock"));  // left behind
  pid_t next = launch({probe(), dir.path / "run", "app", out, "1"});
  while (lines(out).size() < 2) usleep(10'000);
  pid_t third = launch({probe(), dir.path / "run", "app", out, "1", "hello"});
  EXPECT_EQ(wait_exit(third), 0);
  EXPECT_EQ(wait_exit(next), 0);
  auto got = lines(out);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1], "primary");
  EXPECT_EQ(got[2].substr(0, 6), "hello|");
}

TEST(SingleInstanceTest, FolderOpenToOthersIsRefused) {
  Dir dir;
  fs::path open = dir.path / "open";
  fs::create_directory(open);
  fs::permissions(open, fs::perms::all);
  auto guard = SingleInstance::claim(open, "app", {}, nullptr);
  EXPECT_EQ(guard.error(), "The folder for the single-instance guard is not private.");
}

TEST(SingleInstanceTest, GuardLetsGoWhenDestroyed) {
  Dir dir;
  auto first = SingleInstance::claim(dir.path / "run", "app", {}, nullptr);
  ASSERT_TRUE(first && *first);
  first->reset();
  auto again = SingleInstance::claim(dir.path / "run", "app", {}, nullptr);
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again);
}

}  // namespace
}  // namespace tolvey::platform::linux
