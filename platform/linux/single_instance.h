// One running copy per user: the first launch holds a lock file and listens
// on a Unix socket beside it; a later launch hands its command line and
// working folder over that socket and ends. A copy that died leaves its lock
// free (the kernel drops it), so the next launch takes its place.
//
//   auto guard = SingleInstance::claim(dir, "com.tolvey.desktop", me, on_launch);
//   if (!guard) { /* could not tell */ }
//   else if (!*guard) { /* handed over: exit 0 */ }
//
// Thread-safety: claim() from one thread; `on_launch` runs on the guard's
// own thread "tolvey-instance".
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "common/result.h"
#include "platform/app.h"

namespace tolvey::platform::linux {

class SingleInstance {
 public:
  using OnLaunch = std::function<void(SecondLaunch launch)>;

  // Claims `name` in `dir` (made private when missing). Gives a guard when
  // this is the first copy, nullptr when another copy took `me`, or an error
  // when neither worked within `patience`.
  static Result<std::unique_ptr<SingleInstance>> claim(
      const std::filesystem::path& dir, const std::string& name, const SecondLaunch& me,
      OnLaunch on_launch, std::chrono::milliseconds patience = std::chrono::seconds(10));

  ~SingleInstance();  // stops listening and lets the lock go
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket, OnLaunch on_launch);
  void serve();

  int lock_fd_;
  int listen_fd_;
  std::filesystem::path socket_;
  OnLaunch on_launch_;
  std::thread thread_;
};

// The wire form of a launch, and back (nothing for a malformed one).
std::string encode_launch(const SecondLaunch& launch);
std::optional<SecondLaunch> decode_launch(std::string_view bytes);

}  // namespace tolvey::platform::linux
