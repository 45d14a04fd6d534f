// A private PulseAudio daemon for tests: user mode, its own runtime folder,
// a null sink (whose monitor is no microphone) and virtual microphones made by
// module-pipe-source, each fed from its FIFO at real-time pace with silence
// whenever the test has nothing queued, so a capture never waits forever.
//
//   PulseTestServer server({{"mic48", "Mic 48k", 48000, 2}});
//   ASSERT_TRUE(server.ok()) << server.error();
//   auto host = make_pulse_host(server.address());
//   server.feed(0, samples);  // interleaved s16
//
// Thread-safety: feed/wait_fed may be called from any thread.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tolvey::voice {

class PulseTestServer {
 public:
  struct Mic {
    std::string name;         // the source's name
    std::string description;  // the name a person sees
    uint32_t rate;
    uint8_t channels;
    std::string format = "s16le";  // or "s32le": the fed s16 samples, shifted up 16 bits
  };

  explicit PulseTestServer(std::vector<Mic> mics);
  ~PulseTestServer();
  PulseTestServer(const PulseTestServer&) = delete;
  PulseTestServer& operator=(const PulseTestServer&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  std::string address() const { return "unix:" + (dir_ / "native").string(); }
  const std::filesystem::path& dir() const { return dir_; }

  // Queues interleaved s16 samples for microphone `i` (in its own format).
  void feed(size_t i, const std::vector<int16_t>& samples);
  // Waits until everything queued for microphone `i` was written.
  void wait_fed(size_t i);

  // Stops the daemon where it stands (SIGSTOP): connections are accepted by
  // the system and never answered, as with a hung sound server. resume()
  // lets it go on.
  void pause();
  void resume();
  // Ends the daemon at once (SIGKILL), as a sound server that crashes.
  void crash();

 private:
  struct Feeder;
  void start_daemon();
  void stop_daemon();

  std::filesystem::path dir_;
  std::vector<Mic> mics_;
  std::vector<std::unique_ptr<Feeder>> feeders_;
  pid_t pid_ = -1;
  std::string error_;
};

}  // namespace tolvey::voice
