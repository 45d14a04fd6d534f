/*
 * Runs a private pulseaudio daemon as a child process for tests and feeds its virtual microphones
 * through FIFOs. The constructor makes a temporary folder and starts the daemon with one
 * module-pipe-source per Mic. It waits until a PulseAudio host lists them all, then opens one
 * Feeder per FIFO, whose thread writes queued samples or silence every 10 ms. error_ records
 * failures, so ok() must be checked first. The destructor ends the daemon before the feeders, so a
 * blocked write returns, then removes the folder.
 */
#include "voice/whisper/pulse_test_server.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "voice/whisper/capture_pulse.h"

namespace tolvey::voice {

using Clock = std::chrono::steady_clock;

// Writes 10 ms blocks to one FIFO at real-time pace.
struct PulseTestServer::Feeder {
  Feeder(const std::filesystem::path& fifo, const Mic& mic)
      : block(mic.rate / 100 * mic.channels), wide(mic.format == "s32le") {
    // Opening a FIFO for writing blocks until a reader has it open; this runs only after
    // start_daemon saw every source listed.
    fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) thread = std::thread([this] { run(); });
  }
  ~Feeder() {
    {
      // stop is set under the lock so that the run loop's wait predicate cannot miss it.
      std::lock_guard lock(mu);
      stop = true;
    }
    cv.notify_all();
    if (thread.joinable()) thread.join();
    if (fd >= 0) close(fd);
  }

  void run() {
    auto next = Clock::now();
    std::vector<int16_t> chunk(block);
    // For s16le, chunk32 is empty, so the widening loop below does nothing and chunk is written
    // directly.
    std::vector<int32_t> chunk32(wide ? block : 0);
    for (;;) {
      {
        std::unique_lock lock(mu);
        if (stop) return;
        // Takes up to one block from the queue and pads the rest with zeros, so the daemon gets a
        // full block every 10 ms even with nothing queued.
        for (size_t i = 0; i < block; ++i) {
          chunk[i] = queue.empty() ? 0 : queue.front();
          if (!queue.empty()) queue.pop_front();
        }
        if (queue.empty()) cv.notify_all();
      }
      // Multiplying by 65536 shifts each s16 value into the top half of an s32 sample: 1000
      // becomes 65536000.
      for (size_t i = 0; i < chunk32.size(); ++i) chunk32[i] = static_cast<int32_t>(chunk[i]) * 65536;
      const char* p = wide ? reinterpret_cast<const char*>(chunk32.data()) : reinterpret_cast<const char*>(chunk.data());
      size_t left = wide ? chunk32.size() * 4 : chunk.size() * 2;
      while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n <= 0) return;  // the daemon went away
        p += n;
        left -= static_cast<size_t>(n);
      }
      // next advances from the previous deadline, not from now, so time spent writing does not
      // slow the pace.
      next += std::chrono::milliseconds(10);
      std::unique_lock lock(mu);
      // Sleeps until the next block is due and wakes early only when stop is set.
      cv.wait_until(lock, next, [this] { return stop; });
    }
  }

  const size_t block;
  const bool wide;  // s32le
  int fd = -1;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<int16_t> queue;
  bool stop = false;
  std::thread thread;
};

PulseTestServer::PulseTestServer(std::vector<Mic> mics) : mics_(std::move(mics)) {
  signal(SIGPIPE, SIG_IGN);  // a feeder writing to a daemon that just ended gets EPIPE instead
  std::string tmpl = (std::filesystem::temp_directory_path() / "voice-pulse-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, which is why the template is a writable string.
  if (!mkdtemp(tmpl.data())) {
    error_ = "mkdtemp failed";
    return;
  }
  dir_ = tmpl;
  start_daemon();
  if (!ok()) return;
  for (const Mic& m : mics_) {
    feeders_.push_back(std::make_unique<Feeder>(dir_ / (m.name + ".fifo"), m));
    // A feeder whose open failed is kept; its destructor then skips the join and the close.
    if (feeders_.back()->fd < 0) error_ = "cannot open the FIFO of " + m.name;
  }
}

PulseTestServer::~PulseTestServer() {
  stop_daemon();  // first, so that a feeder blocked in write() is released
  feeders_.clear();
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

void PulseTestServer::start_daemon() {
  // -n loads no default configuration, so only the modules listed with -L exist;
  // --exit-idle-time=-1 keeps the daemon up while no client is connected.
  std::vector<std::string> args = {"pulseaudio", "-n", "--daemonize=no",
                                   // Tests run as root here; user mode is what we want all the same.
                                   "--system=false", "--exit-idle-time=-1", "--use-pid-file=false",
                                   "--log-target=stderr", "--log-level=error", "-L", "module-null-sink sink_name=out"};
  for (const Mic& m : mics_) {
    args.push_back("-L");
    args.push_back("module-pipe-source source_name=" + m.name + " file=" + (dir_ / (m.name + ".fifo")).string() +
                   " format=" + m.format + " rate=" + std::to_string(m.rate) + " channels=" + std::to_string(m.channels) +
                   " source_properties=\"device.description='" + m.description + "'\"");
  }
  args.push_back("-L");
  // auth-anonymous=1 lets clients connect without a cookie; the socket sits in dir_, which is the
  // path address() returns.
  args.push_back("module-native-protocol-unix auth-anonymous=1 socket=" + (dir_ / "native").string());

  // The child's environment, built before fork: only exec follows it.
  const std::string d = dir_.string();
  // These point every per-user location of the daemon into dir_, so it shares no state with other
  // test daemons or the user's own.
  const std::vector<std::pair<std::string, std::string>> own = {
      {"HOME", d}, {"XDG_RUNTIME_DIR", d}, {"PULSE_RUNTIME_PATH", d + "/runtime"},
      {"PULSE_STATE_PATH", d + "/state"}, {"XDG_CONFIG_HOME", d + "/config"}};
  std::vector<std::string> env;
  // Copies the parent's environment except the keys in own and the three named below, then appends
  // own's values.
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('='));
    // Without a display no session bus is autolaunched for the daemon either:
    // two test daemons on one display would share one and the second would
    // refuse to start ("org.PulseAudio1 already taken").
    bool replaced = key == "DBUS_SESSION_BUS_ADDRESS" || key == "PULSE_SERVER" || key == "DISPLAY";
    for (const auto& [k, v] : own) replaced = replaced || key == k;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [k, v] : own) env.push_back(k + "=" + v);
  std::vector<char*> envp;
  // envp and argv point into env and args, which must stay alive until execvpe runs in the child.
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) {
    error_ = "fork failed";
    return;
  }
  if (pid_ == 0) {
    // execvpe searches PATH; if it fails, the child leaves with _exit(127) so it runs none of the
    // parent's cleanup.
    execvpe("pulseaudio", argv.data(), envp.data());
    _exit(127);
  }

  // Ready once the socket answers and every virtual microphone is listed.
  auto host = make_pulse_host(address());
  // Polls every 50 ms for up to 30 s; a child that has already exited is reaped and reported
  // instead of waited on.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "pulseaudio exited at start";
      return;
    }
    auto devices = host->input_devices();
    // The count must equal mics_.size(); the null sink's monitor is not a microphone, so it is not
    // counted.
    if (auto* d = std::get_if<std::vector<AudioDevice>>(&devices); d && d->size() == mics_.size()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  error_ = "pulseaudio did not come up";
}

void PulseTestServer::pause() {
  // pid_ is -1 once the daemon is gone, and this check keeps kill from ever being called with -1,
  // which would signal every process it may.
  if (pid_ > 0) kill(pid_, SIGSTOP);
}

void PulseTestServer::resume() {
  if (pid_ > 0) kill(pid_, SIGCONT);
}

void PulseTestServer::crash() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  // Reaping at once leaves no zombie and sets pid_ to -1, so stop_daemon later does nothing.
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

void PulseTestServer::stop_daemon() {
  if (pid_ <= 0) return;
  kill(pid_, SIGCONT);  // a paused daemon cannot end
  kill(pid_, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  int status = 0;
  // waitpid with WNOHANG returns 0 while the child runs; after 10 s the daemon is killed and
  // reaped.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
}

void PulseTestServer::feed(size_t i, const std::vector<int16_t>& samples) {
  // at() throws std::out_of_range for an index that has no feeder.
  Feeder& f = *feeders_.at(i);
  std::lock_guard lock(f.mu);
  f.queue.insert(f.queue.end(), samples.begin(), samples.end());
}

void PulseTestServer::wait_fed(size_t i) {
  Feeder& f = *feeders_.at(i);
  std::unique_lock lock(f.mu);
  // Also wakes when the feeder is stopping, so a waiter is not left blocked by a destroyed feeder.
  f.cv.wait(lock, [&] { return f.queue.empty() || f.stop; });
}

}  // namespace tolvey::voice
