#include "cards/testing/self_raising_window.h"

#include <poll.h>

#include <chrono>

// Xlib last: its macros (Status, None, ...) clash with names of ours.
#include <X11/Xlib.h>

namespace cardwick::testing {

SelfRaisingWindow::SelfRaisingWindow(const std::string& display, int width, int height) {
  thread_ = std::thread([this, display, width, height] { run(display, width, height); });
  while (!started_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void SelfRaisingWindow::close() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void SelfRaisingWindow::run(std::string display, int width, int height) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) {
    started_ = true;
    return;
  }
  XSetWindowAttributes a{};
  a.background_pixel = 0x4c566a;
  a.event_mask = VisibilityChangeMask;
  const Window w = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                                 CopyFromParent, CWBackPixel | CWEventMask, &a);
  XMapWindow(dpy, w);
  XSync(dpy, False);
  id_ = w;
  started_ = true;
  while (!stop_.load()) {
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    poll(&p, 1, 10);  // short, to see stop_
    while (XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == VisibilityNotify && ev.xvisibility.state != VisibilityUnobscured) {
        ++covered_;
        XRaiseWindow(dpy, w);
      }
    }
    XFlush(dpy);
  }
  XDestroyWindow(dpy, w);
  XCloseDisplay(dpy);
}

}  // namespace cardwick::testing
