#include "cards/x11/confetti_overlay.h"

#include <algorithm>
#include <vector>

#include "cards/confetti/confetti.h"

// Xlib last: its macros (Status, None, ...) clash with names of ours.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include "cards/x11/label_window.h"

namespace cardwick::x11 {

struct ConfettiOverlay::Impl {
  Display* dpy;
  int screen;
  Visual* visual;
  Colormap colormap;
  Style style;
  std::function<void(bool)> timer;

  Window window = None;
  GC gc = nullptr;
  XImage* image = nullptr;
  std::vector<std::uint32_t> pixels;
  Rect rect;
  std::vector<ConfettiBurst> bursts;
  Rect drawn;  // the part of the buffer the last frame touched

  bool create(Rect r) {
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0 || !visual) return false;
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixmap = None;
    a.border_pixel = 0;
    a.colormap = colormap;
    window = XCreateWindow(dpy, RootWindow(dpy, screen), r.left, r.top, static_cast<unsigned>(w),
                           static_cast<unsigned>(h), 0, 32, InputOutput, visual,
                           CWOverrideRedirect | CWBackPixmap | CWBorderPixel | CWColormap, &a);
    if (window == None) return false;
    label_window(dpy, window, style.class_name + "Confetti", style.app_name);
    // An empty input shape: every click goes through to what is below.
    XShapeCombineRectangles(dpy, window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    pixels.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
    image = XCreateImage(dpy, visual, 32, ZPixmap, 0, reinterpret_cast<char*>(pixels.data()),
                         static_cast<unsigned>(w), static_cast<unsigned>(h), 32, w * 4);
    gc = XCreateGC(dpy, window, 0, nullptr);
    if (!image || !gc) {
      destroy();
      return false;
    }
    rect = r;
    XMapRaised(dpy, window);
    timer(true);
    return true;
  }

  void destroy() {
    if (window != None) timer(false);
    if (image) {
      image->data = nullptr;  // the pixels belong to the vector
      XDestroyImage(image);
      image = nullptr;
    }
    if (gc) XFreeGC(dpy, gc);
    gc = nullptr;
    if (window != None) XDestroyWindow(dpy, window);
    window = None;
    pixels.clear();
    bursts.clear();
    rect = Rect{};
    drawn = Rect{};
  }
};

ConfettiOverlay::ConfettiOverlay(Display* dpy, int screen, Visual* argb_visual,
                                 Colormap argb_colormap, const Style& style,
                                 std::function<void(bool)> timer)
    : impl_(new Impl{dpy, screen, argb_visual, argb_colormap, style, std::move(timer)}) {}

ConfettiOverlay::~ConfettiOverlay() {
  impl_->destroy();
  delete impl_;
}

void ConfettiOverlay::fire(Rect card, Rect monitor, double scale, tolvey::Clock& clock) {
  Impl& o = *impl_;
  ConfettiBurst burst = confetti_burst(card, monitor, scale, confetti_seed(clock.wall()));
  if (o.window != None && !(o.rect == monitor)) o.destroy();  // its bursts end early
  if (o.window == None && !o.create(monitor)) return;
  burst.started = clock.mono();
  o.bursts.push_back(std::move(burst));
  frame(clock.mono());
}

void ConfettiOverlay::frame(tolvey::MonoTime now) {
  Impl& o = *impl_;
  if (o.window == None) return;
  drop_finished_bursts(o.bursts, now);
  if (o.bursts.empty()) {
    o.destroy();
    return;
  }
  const int w = o.rect.right - o.rect.left, h = o.rect.bottom - o.rect.top;
  const std::vector<ParticlePose> poses = step_confetti(o.bursts, now);
  rasterize_confetti(poses, w, h, o.pixels);
  // Only what changed goes to the server: this frame's flakes and the last
  // frame's (now cleared), not the whole monitor.
  auto join = [](const Rect& a, const Rect& b) {
    if (a.right <= a.left) return b;
    if (b.right <= b.left) return a;
    return Rect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
  };
  Rect flakes;
  for (const ParticlePose& p : poses) {
    const double reach = p.half_width + p.half_height + 1;
    const Rect r{static_cast<std::int32_t>(std::clamp(p.x - reach, 0.0, double(w))),
                 static_cast<std::int32_t>(std::clamp(p.y - reach, 0.0, double(h))),
                 static_cast<std::int32_t>(std::clamp(p.x + reach + 1, 0.0, double(w))),
                 static_cast<std::int32_t>(std::clamp(p.y + reach + 1, 0.0, double(h)))};
    if (r.right > r.left && r.bottom > r.top) flakes = join(flakes, r);
  }
  const Rect box = join(o.drawn, flakes);
  o.drawn = flakes;
  if (box.right <= box.left || box.bottom <= box.top) return;
  XPutImage(o.dpy, o.window, o.gc, o.image, box.left, box.top, box.left, box.top,
            static_cast<unsigned>(box.right - box.left), static_cast<unsigned>(box.bottom - box.top));
}

}  // namespace cardwick::x11
