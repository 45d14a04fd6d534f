// Names a window of ours for the desktop and for tests (class
// "cardwick"/`cls`, title) and asks that it never take the keyboard focus.
//
// Thread-safety: the thread that owns the Display.
#pragma once

#include <string>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace cardwick::x11 {

inline void label_window(Display* dpy, Window w, std::string cls, const std::string& title) {
  std::string name = "cardwick";
  XClassHint hint;
  hint.res_name = name.data();
  hint.res_class = cls.data();
  XSetClassHint(dpy, w, &hint);
  XStoreName(dpy, w, title.c_str());
  XWMHints wm{};
  wm.flags = InputHint;
  wm.input = False;
  XSetWMHints(dpy, w, &wm);
}

}  // namespace cardwick::x11
