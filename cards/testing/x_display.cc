#include "cards/testing/x_display.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <cairo.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

namespace cardwick::testing {
namespace {

using namespace std::chrono_literals;

// Windows come and go while the test looks at them; a query about one that
// just went must not end the test.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

void sync_pause(Display* dpy, std::chrono::milliseconds d = 15ms) {
  XSync(dpy, False);
  std::this_thread::sleep_for(d);
}

}  // namespace

XDisplay::XDisplay(int width, int height) {
  server_ = Child::spawn({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0",
                          std::to_string(width) + "x" + std::to_string(height) + "x24",
                          "-nolisten", "tcp", "+extension", "Composite"},
                         Child::Stdin::empty);
  if (!server_) return;
  const std::optional<std::string> n = server_->read_line(std::chrono::seconds(30));
  if (!n || n->empty()) return;
  name_ = ":" + *n;
  setenv("DISPLAY", name_.c_str(), 1);
  dpy_ = XOpenDisplay(name_.c_str());
  XSetErrorHandler(ignore_x_error);
}

XDisplay::~XDisplay() {
  compositor_.reset();
  if (dpy_) XCloseDisplay(dpy_);
  server_.reset();
}

bool XDisplay::start_compositor() {
  compositor_ = Child::spawn({"/usr/bin/xcompmgr"}, Child::Stdin::empty);
  if (!compositor_) return false;
  const Atom cm = XInternAtom(dpy_, "_NET_WM_CM_S0", False);
  for (int i = 0; i < 1000; ++i) {
    if (XGetSelectionOwner(dpy_, cm) != None) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

void XDisplay::set_background(unsigned long rgb) {
  const Window root = DefaultRootWindow(dpy_);
  XSetWindowBackground(dpy_, root, rgb);
  XClearWindow(dpy_, root);
  XSync(dpy_, False);
}

void XDisplay::set_xsettings(const std::string& bytes) {
  const Window root = DefaultRootWindow(dpy_);
  const Atom prop = XInternAtom(dpy_, "_XSETTINGS_SETTINGS", False);
  const bool fresh = settings_owner_ == None;
  if (fresh) settings_owner_ = XCreateSimpleWindow(dpy_, root, -10, -10, 1, 1, 0, 0, 0);
  XChangeProperty(dpy_, settings_owner_, prop, prop, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  if (fresh) {
    const Atom selection = XInternAtom(dpy_, "_XSETTINGS_S0", False);
    XSetSelectionOwner(dpy_, selection, settings_owner_, CurrentTime);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = root;
    ev.xclient.message_type = XInternAtom(dpy_, "MANAGER", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = CurrentTime;
    ev.xclient.data.l[1] = static_cast<long>(selection);
    ev.xclient.data.l[2] = static_cast<long>(settings_owner_);
    XSendEvent(dpy_, root, False, StructureNotifyMask, &ev);
  }
  XSync(dpy_, False);
}

Window XDisplay::open_window(const Rect& r, bool override_redirect, bool map) {
  XSetWindowAttributes a{};
  a.override_redirect = override_redirect ? True : False;
  a.background_pixel = 0x808080;
  const Window w = XCreateWindow(dpy_, DefaultRootWindow(dpy_), r.left, r.top,
                                 static_cast<unsigned>(r.right - r.left),
                                 static_cast<unsigned>(r.bottom - r.top), 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
  if (map) XMapWindow(dpy_, w);
  XSync(dpy_, False);
  return w;
}

std::vector<Window> XDisplay::stacking() {
  std::vector<Window> out;
  Window root_return = None, parent = None, *children = nullptr;
  unsigned int n = 0;
  XSync(dpy_, False);
  if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root_return, &parent, &children, &n)) return out;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes wa;
    if (XGetWindowAttributes(dpy_, children[i], &wa) && wa.map_state == IsViewable) {
      out.push_back(children[i]);
    }
  }
  if (children) XFree(children);
  return out;
}

std::vector<XDisplay::CardWindow> XDisplay::windows(const std::string& cls) {
  std::vector<CardWindow> out;
  for (const Window w : stacking()) {
    XClassHint hint{};
    if (!XGetClassHint(dpy_, w, &hint)) continue;
    const bool match = hint.res_class && cls == hint.res_class;
    XFree(hint.res_name);
    XFree(hint.res_class);
    XWindowAttributes wa;
    if (!match || !XGetWindowAttributes(dpy_, w, &wa) || wa.map_state != IsViewable) continue;
    out.push_back(CardWindow{w, Rect{wa.x, wa.y, wa.x + wa.width, wa.y + wa.height}, wa.depth});
  }
  return out;
}

namespace {
bool same_windows(const std::vector<XDisplay::CardWindow>& a, const std::vector<XDisplay::CardWindow>& b) {
  bool same = a.size() == b.size();
  for (std::size_t i = 0; same && i < a.size(); ++i) same = a[i].id == b[i].id && a[i].rect == b[i].rect;
  return same;
}
}  // namespace

bool XDisplay::wait_change(const std::vector<CardWindow>& before, const std::string& cls) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!same_windows(windows(cls), before)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::vector<XDisplay::CardWindow> XDisplay::wait_still(std::optional<std::size_t> n, const std::string& cls) {
  std::vector<CardWindow> last;
  auto still_since = std::chrono::steady_clock::now();
  const auto deadline = still_since + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::vector<CardWindow> now = windows(cls);
    if (!same_windows(now, last)) still_since = std::chrono::steady_clock::now();
    last = std::move(now);
    if ((!n || last.size() == *n) && std::chrono::steady_clock::now() - still_since > 300ms) return last;
    std::this_thread::sleep_for(20ms);
  }
  return last;
}

void XDisplay::move_pointer(int x, int y) {
  XTestFakeMotionEvent(dpy_, 0, x, y, CurrentTime);
  sync_pause(dpy_);
}

void XDisplay::button(unsigned b, bool down) {
  XTestFakeButtonEvent(dpy_, b, down ? True : False, CurrentTime);
  sync_pause(dpy_);
}

void XDisplay::click(int x, int y, unsigned b) {
  move_pointer(x, y);
  button(b, true);
  button(b, false);
}

void XDisplay::swipe(int x, int y, int dx) {
  move_pointer(x, y);
  button(1, true);
  const int steps = 10;
  for (int i = 1; i <= steps; ++i) move_pointer(x + dx * i / steps, y);
  button(1, false);
}

bool XDisplay::save_png(const Rect& r, const std::string& path) {
  XSync(dpy_, False);
  const int w = r.right - r.left, h = r.bottom - r.top;
  // The screen as shown, children and compositor's result included.
  XImage* shot = XGetImage(dpy_, DefaultRootWindow(dpy_), r.left, r.top, static_cast<unsigned>(w),
                           static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (!shot) return false;
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
    for (int x = 0; x < w; ++x) row[x] = static_cast<std::uint32_t>(XGetPixel(shot, x, y)) & 0xFFFFFF;
  }
  cairo_surface_mark_dirty(image);
  XDestroyImage(shot);
  const bool ok = cairo_surface_write_to_png(image, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(image);
  return ok;
}

}  // namespace cardwick::testing
