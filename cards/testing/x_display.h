// A private X server (Xvfb) for tests of real card windows, so that a test
// may start a compositor or move the pointer without touching other tests'
// display; with helpers to find, read and photograph the card windows.
//
// Thread-safety: one thread.
#pragma once


#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cards/engine/platform.h"
#include "cards/testing/child.h"

// Xlib last: its macros (Status, None, ...) clash with names of ours.
#include <X11/Xlib.h>

namespace cardwick::testing {

class XDisplay {
 public:
  // Starts Xvfb with one screen of width × height and points $DISPLAY at it.
  XDisplay(int width, int height);
  ~XDisplay();
  bool ok() const { return dpy_ != nullptr; }
  Display* dpy() const { return dpy_; }
  const std::string& name() const { return name_; }

  // Starts xcompmgr; true once it owns the compositing selection.
  bool start_compositor();
  // Paints the root window one plain colour (0xRRGGBB).
  void set_background(unsigned long rgb);

  // Stands in for the desktop's settings daemon: owns the XSETTINGS
  // selection of screen 0 and publishes `bytes` as its settings.
  void set_xsettings(const std::string& bytes);

  // A plain window of this test's own client (a window manager would
  // manage it), or an override-redirect one (like a menu), mapped over
  // `r`; with `map` false it is only created.
  Window open_window(const Rect& r, bool override_redirect, bool map = true);
  // The mapped windows of the screen, bottom to top.
  std::vector<Window> stacking();

  struct CardWindow {
    Window id;
    Rect rect;
    int depth;
  };
  // The mapped windows of class `cls`, bottom to top.
  std::vector<CardWindow> windows(const std::string& cls = "Toast");
  // Waits until `n` such windows (any number: nothing) are mapped and none
  // moved for 0.3 s.
  std::vector<CardWindow> wait_still(std::optional<std::size_t> n, const std::string& cls = "Toast");
  // Waits until the mapped windows differ from `before`.
  bool wait_change(const std::vector<CardWindow>& before, const std::string& cls = "Toast");

  void move_pointer(int x, int y);
  void button(unsigned b, bool down);
  void click(int x, int y, unsigned b = 1);
  // Presses at (x, y), drags by dx in steps, releases.
  void swipe(int x, int y, int dx);

  // Writes the screen's rectangle as a PNG; false on failure.
  bool save_png(const Rect& r, const std::string& path);

 private:
  std::unique_ptr<Child> server_;
  std::unique_ptr<Child> compositor_;
  std::string name_;
  Display* dpy_ = nullptr;
  Window settings_owner_ = None;
};

}  // namespace cardwick::testing
