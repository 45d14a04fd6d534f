// Another X client's full-screen ordinary window that raises itself each
// time something covers it: the plain way for a program to stay on top
// without a window manager, and what a window manager's own "always on
// top" layer does. It runs on a thread of its own with its own connection.
//
// Thread-safety: covered() and id() from any thread; the rest from the
// thread that made it.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace cardwick::testing {

class SelfRaisingWindow {
 public:
  // Maps the window on `display` (":N") over the whole screen; returns
  // once it is mapped (id() is then set) or could not be.
  SelfRaisingWindow(const std::string& display, int width, int height);
  ~SelfRaisingWindow() { close(); }
  SelfRaisingWindow(const SelfRaisingWindow&) = delete;
  SelfRaisingWindow& operator=(const SelfRaisingWindow&) = delete;

  // The window (an X Window id); 0 when it could not be made.
  unsigned long id() const { return id_.load(); }
  // How many times it found itself covered, and so raised itself.
  int covered() const { return covered_.load(); }
  // Destroys the window and closes the connection.
  void close();

 private:
  void run(std::string display, int width, int height);

  std::atomic<bool> stop_{false}, started_{false};
  std::atomic<unsigned long> id_{0};
  std::atomic<int> covered_{0};
  std::thread thread_;
};

}  // namespace cardwick::testing
