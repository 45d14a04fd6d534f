#include "platform/process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

namespace tolvey::platform {
namespace {

using namespace std::chrono_literals;

std::string read_all(PipeReader& r) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = r.read(buf, sizeof buf);
    if (!n.ok() || *n == 0) return out;
    out.append(buf, *n);
  }
}

Child run_sh(const std::string& script, Environment env = Environment::current(),
             std::filesystem::path folder = {}) {
  auto child = spawn_process({"/bin/sh", {"-c", script}, folder, env});
  EXPECT_TRUE(child.ok()) << child.error();
  return std::move(child).value();
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(ProcessTest, RunsWithExplicitEnvironmentAndFolder) {
  Environment env;
  env.set("PATH", "/usr/bin:/bin");
  env.set("ONLY_THIS", "yes");
  auto tmp = std::filesystem::temp_directory_path();
  Child c = run_sh("echo $ONLY_THIS $HOME; pwd; echo oops >&2; exit 3", env, tmp);
  c.input.close();
  EXPECT_EQ(read_all(c.output),
            "yes\n" + std::filesystem::canonical(tmp).string() + "\n");
  EXPECT_EQ(read_all(c.error), "oops\n");
  auto st = c.process->wait();
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->text(), "exit code: 3");
}

TEST(ProcessTest, StartFailureGivesTheSystemText) {
  auto c = spawn_process({"/nonexistent/program", {}, {}, Environment::current()});
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), "No such file or directory");
  auto d = spawn_process({"/bin/sh", {}, "/nonexistent/folder", Environment::current()});
  EXPECT_FALSE(d.ok());
}

TEST(ProcessTest, ChildHoldsOnlyItsThreeStreams) {
  // A descriptor that some library opened without close-on-exec.
  int devnull = ::open("/dev/null", O_RDONLY);
  ASSERT_EQ(::dup2(devnull, 57), 57);
  ::close(devnull);
  Child c = run_sh("ls /proc/self/fd | tr '\\n' ' '");
  std::string fds = read_all(c.output);
  ::close(57);
  (void)c.process->wait();
  // ls has one more descriptor of its own: the folder it lists.
  EXPECT_EQ(fds, "0 1 2 3 ");
}

TEST(ProcessTest, ChildDoesNotInheritIgnoredSigpipe) {
  ignore_broken_pipe_signal();
  Child c = run_sh("cat /proc/self/status");
  std::string out = read_all(c.output);
  (void)c.process->wait();
  auto at = out.find("SigIgn:\t");
  ASSERT_NE(at, std::string::npos) << out;
  unsigned long long ignored = std::stoull(out.substr(at + 8, 16), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << out;
}

TEST(ProcessTest, ProcessGroupIsTheChildsPid) {
  Child c = run_sh("sleep 30");
  EXPECT_EQ(::getpgid(static_cast<pid_t>(c.process->pid())), c.process->pid());
  ASSERT_TRUE(c.process->kill().ok());
  auto st = c.process->wait();
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->text(), "signal: 9 (SIGKILL)");
}

TEST(ProcessTest, KillReachesGrandchildren) {
  Child c = run_sh("sleep 30 & echo $!; wait");
  std::string line;
  char ch;
  while (c.output.read(&ch, 1).value_or(0) == 1 && ch != '\n') line += ch;
  pid_t grandchild = std::stoi(line);
  ASSERT_TRUE(alive(grandchild));
  ASSERT_TRUE(c.process->kill().ok());
  (void)c.process->wait();
  for (int i = 0; i < 200 && alive(grandchild); ++i) std::this_thread::sleep_for(10ms);
  // It was reparented and reaped by init, or is a zombie at worst.
  std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  EXPECT_TRUE(text.empty() || text.find(") Z") != std::string::npos) << text;
}

// A program that exits while a child it left behind holds its output: the
// writer's end ends the reading, after what it wrote, whether the writer is
// still to be reaped or was reaped before the reading began.
TEST(ProcessTest, ReadingEndsWithTheWriterNotWithAChildHoldingThePipe) {
  for (bool reaped_first : {false, true}) {
    Child c = run_sh("echo before; sleep 30 & exit 3");
    if (reaped_first) {
      EXPECT_EQ(c.process->wait()->text(), "exit code: 3");
    }
    std::string got;
    char buf[64];
    for (;;) {
      auto n = c.output.read(buf, sizeof buf, *c.process);
      ASSERT_TRUE(n.ok()) << n.error();
      if (*n == 0) break;
      got.append(buf, *n);
    }
    EXPECT_EQ(got, "before\n");
    EXPECT_EQ(c.process->wait()->text(), "exit code: 3");
    ::kill(-static_cast<pid_t>(c.process->pid()), SIGKILL);  // the sleep, still in the group
  }
}

TEST(ProcessTest, OneReaperWhoeverComesFirst) {
  Child c = run_sh("exit 7");
  // Several waiters and pollers at once all see the same status.
  std::vector<std::thread> ts;
  std::vector<std::string> seen(6);
  for (int i = 0; i < 6; ++i)
    ts.emplace_back([&, i] {
      if (i % 2) {
        auto st = c.process->wait();
        seen[i] = st.ok() ? st->text() : st.error();
      } else {
        for (;;) {
          auto st = c.process->try_wait();
          if (!st.ok()) { seen[i] = st.error(); return; }
          if (*st) { seen[i] = (*st)->text(); return; }
          std::this_thread::sleep_for(1ms);
        }
      }
    });
  for (auto& t : ts) t.join();
  for (auto& s : seen) EXPECT_EQ(s, "exit code: 7");
  // Killing a reaped child signals nothing.
  EXPECT_TRUE(c.process->kill().ok());
}

TEST(ProcessTest, TryWaitWhileRunning) {
  Child c = run_sh("cat");
  auto st = c.process->try_wait();
  ASSERT_TRUE(st.ok());
  EXPECT_FALSE(st->has_value());
  c.input.close();
  EXPECT_EQ(c.process->wait()->text(), "exit code: 0");
}

TEST(ProcessTest, WriteToAChildThatDoesNotReadIsBoundedInTime) {
  Child c = run_sh("sleep 30");
  std::string big(1 << 20, 'x');
  auto start = std::chrono::steady_clock::now();
  Status s = c.input.write_all(big, 200ms);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "The write timed out.");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  (void)c.process->kill();
  (void)c.process->wait();
}

TEST(ProcessTest, WriteAfterTheChildEndedFailsWithoutSignal) {
  Child c = run_sh("exit 0");
  (void)c.process->wait();
  Status s = c.input.write_all("line\n", 1s);
  EXPECT_FALSE(s.ok());
}

TEST(ProcessTest, RunningProgramFileIsBusy) {
  auto dir = std::filesystem::temp_directory_path() /
             ("busy-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto prog = dir / "sleeper";
  std::filesystem::copy_file("/bin/sleep", prog,
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_FALSE(program_file_busy(prog));
  EXPECT_FALSE(program_file_busy(dir / "missing"));
  auto c = spawn_process({prog, {"30"}, {}, Environment::current()});
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE(program_file_busy(prog));
  (void)c->process->kill();
  (void)c->process->wait();
  EXPECT_FALSE(program_file_busy(prog));
  std::filesystem::remove_all(dir);
}

TEST(ProcessTest, ExitStatusTexts) {
  EXPECT_EQ((ExitStatus{ExitStatus::Kind::kCode, 1}).text(), "exit code: 1");
  EXPECT_EQ((ExitStatus{ExitStatus::Kind::kCode, 0xC0000005}).text(), "exit code: 0xc0000005");
  EXPECT_EQ((ExitStatus{ExitStatus::Kind::kSignal, 15}).text(), "signal: 15 (SIGTERM)");
}

TEST(ProcessTest, OwnProgramAndHome) {
  auto self = current_program_path();
  ASSERT_TRUE(self.ok());
  EXPECT_EQ(self->filename(), "process_test");
  EXPECT_TRUE(user_profile_folder().has_value());
}

}  // namespace
}  // namespace tolvey::platform
