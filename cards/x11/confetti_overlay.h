// The confetti overlay: one click-through, override-redirect ARGB window over
// the monitor of the bursts, redrawn on the card thread's timer 2 while a
// burst runs. Only with a compositor: without one an overlay would be an
// opaque window hiding the desktop, so there is no confetti.
//
// Thread-safety: the card thread only.
#pragma once


#include <functional>

#include "cards/engine/platform.h"
#include "common/clock.h"

// Xlib last: its macros (Status, None, ...) clash with names of ours.
#include <X11/Xlib.h>

namespace cardwick::x11 {

class ConfettiOverlay {
 public:
  // `timer` switches the card thread's confetti timer (16 ms).
  ConfettiOverlay(Display* dpy, int screen, Visual* argb_visual, Colormap argb_colormap,
                  const Style& style, std::function<void(bool)> timer);
  ~ConfettiOverlay();
  ConfettiOverlay(const ConfettiOverlay&) = delete;
  ConfettiOverlay& operator=(const ConfettiOverlay&) = delete;

  // Starts a burst from the card toward the middle of `monitor`.
  void fire(Rect card, Rect monitor, double scale, tolvey::Clock& clock);
  // One frame; the overlay goes when its last burst is over.
  void frame(tolvey::MonoTime now);

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace cardwick::x11
