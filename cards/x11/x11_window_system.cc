#include "cards/x11/x11_window_system.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cards/bin/crash.h"
#include "cards/engine/engine.h"
#include "cards/x11/confetti_overlay.h"
#include "cards/x11/desktop.h"
#include "cards/x11/paint.h"

// Xlib last: its macros (Status, None, ...) clash with names of ours.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <cairo-xlib.h>

#include "cards/x11/label_window.h"

namespace cardwick::x11 {
namespace {

using tolvey::MonoTime;

// X errors (a window already gone, a property refused) are not fatal here;
// the default handler would end the process.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// Losing the display is: Xlib cannot go on after it.
std::string io_error_prefix = "toast: ";
int on_io_error(Display*) { panic(io_error_prefix + "lost the X display"); }

struct CardWindow {
  std::optional<CardView> view;
  std::uint64_t seq = 0;
  std::int32_t width = 0, height = 0;
  bool argb = false;
  std::int32_t shape_w = 0, shape_h = 0, shape_r = 0;  // bounding shape last set; 0s: none
  std::uint8_t alpha = 0;
  bool shown = false;   // show_window was called
  bool mapped = false;  // shown with an opacity above zero
  bool hand = false;
};

enum class Theme { unread, light, dark };

// What the card thread always hears of the root window: the work area, the
// X resources and screen changes.
constexpr long kRootEvents = PropertyChangeMask | StructureNotifyMask;

// The cards go back over another window at most this many times in a row
// when it comes back over them each time within kComeback (it raises itself
// whenever covered, or a window manager keeps it above); then it is left
// above them for kChaseRest. A person hardly raises one window over the
// cards that often that quickly.
constexpr int kChaseLimit = 4;
constexpr auto kComeback = std::chrono::seconds(1);
constexpr auto kChaseRest = std::chrono::seconds(30);

// The cards' latest run of restacks over one window.
struct Chase {
  int count = 0;  // restacks in the run
  MonoTime last{};
  MonoTime rest_until{};  // left be until then
};

class X11WindowSystem final : public WindowSystem, public Platform {
 public:
  X11WindowSystem(CardThread& thread, Engine& engine, const Style& style, Display* dpy)
      : thread_(thread), engine_(engine), style_(style), dpy_(dpy) {
    XSetErrorHandler(ignore_x_error);
    io_error_prefix = message_prefix(style_.app_name);
    XSetIOErrorHandler(on_io_error);
    screen_ = DefaultScreen(dpy_);
    root_ = RootWindow(dpy_, screen_);
    const std::string n = std::to_string(screen_);
    a_opacity_ = atom("_NET_WM_WINDOW_OPACITY");
    a_cm_ = atom(("_NET_WM_CM_S" + n).c_str());
    a_workarea_ = atom("_NET_WORKAREA");
    a_desktop_ = atom("_NET_CURRENT_DESKTOP");
    a_active_ = atom("_NET_ACTIVE_WINDOW");
    a_xsettings_ = atom(("_XSETTINGS_S" + n).c_str());
    a_xsettings_prop_ = atom("_XSETTINGS_SETTINGS");
    a_manager_ = atom("MANAGER");
    a_resources_ = atom("RESOURCE_MANAGER");
    a_type_ = atom("_NET_WM_WINDOW_TYPE");
    a_type_notification_ = atom("_NET_WM_WINDOW_TYPE_NOTIFICATION");
    XVisualInfo vi;
    if (XMatchVisualInfo(dpy_, screen_, 32, TrueColor, &vi)) {
      argb_visual_ = vi.visual;
      argb_colormap_ = XCreateColormap(dpy_, root_, argb_visual_, AllocNone);
    }
    int shape_error = 0;
    has_shape_ = XShapeQueryExtension(dpy_, &shape_event_, &shape_error);
    int rr_error = 0;
    has_randr_ = XRRQueryExtension(dpy_, &rr_event_, &rr_error);
    if (has_randr_) XRRSelectInput(dpy_, root_, RRScreenChangeNotifyMask);
    XSelectInput(dpy_, root_, kRootEvents);
    hand_ = XCreateFontCursor(dpy_, XC_hand2);
    arrow_ = XCreateFontCursor(dpy_, XC_left_ptr);
    watch_settings();
    confetti_ = std::make_unique<ConfettiOverlay>(
        dpy_, screen_, argb_visual_, argb_colormap_, style_,
        [this](bool on) { thread_.set_timer(TimerId::confetti, on); });
    XFlush(dpy_);
  }

  ~X11WindowSystem() override {
    confetti_.reset();
    XCloseDisplay(dpy_);
  }

  // WindowSystem
  Platform& platform() override { return *this; }
  int fd() const override { return ConnectionNumber(dpy_); }
  void dispatch(MonoTime now) override;
  bool flush() override;
  void theme_changed() override {
    std::vector<CardView> views;
    for (const auto& [w, rec] : windows_)
      if (rec.view) views.push_back(*rec.view);
    for (const CardView& v : views) apply_window_style(v);
  }
  void confetti_frame() override { confetti_->frame(thread_.clock().mono()); }

  // Platform
  std::pair<Rect, double> work_area(bool from_foreground, Rect current) override;
  unsigned measure_text(const std::string& text, std::int32_t width, double scale) override {
    return painter_.measure_text(text, width, scale);
  }
  std::optional<std::int32_t> measure_line(const std::string& text, double scale) override {
    return painter_.measure_line(text, scale);
  }
  bool create_card_window(std::uint64_t seq, const Style& style, std::int32_t width,
                          std::int32_t height) override;
  void apply_window_style(const CardView& view) override;
  void move_window(std::uint64_t seq, std::int32_t x, std::int32_t y, std::int32_t width,
                   std::int32_t height) override;
  void keep_topmost(const std::vector<std::uint64_t>& bottom_to_top) override;
  void set_alpha(std::uint64_t seq, std::uint8_t alpha) override;
  void show_window(std::uint64_t seq) override;
  void destroy_card_window(std::uint64_t seq) override;
  void queue_timer(bool on) override { thread_.set_timer(TimerId::queue, on); }
  void frame_timer(bool on) override { thread_.set_timer(TimerId::frame, on); }
  std::optional<Point> cursor_pos() override;
  bool reduce_motion() override { return animations_off(settings_); }
  // X11 sends wheel turns to the window under the pointer, so the card
  // windows receive them themselves: there is nothing to hook.
  void wheel_hook(bool) override {}
  void fire_confetti(Rect card, Rect) override {
    if (reduce_motion() || !compositor()) return;
    const auto monitors = read_monitors();
    const std::optional<std::size_t> m = monitor_of(monitors, card);
    const Rect monitor =
        monitors[m.value_or(monitor_at(monitors, Point{card.left, card.top}))].rect;
    confetti_->fire(card, monitor, desktop_scale(settings_, resources()), thread_.clock());
  }
  bool dark_theme() override {
    if (!windows_.empty() && theme_ != Theme::unread) return theme_ == Theme::dark;
    const char* env = std::getenv("GTK_THEME");
    theme_ = theme_is_dark(settings_, env ? env : "") ? Theme::dark : Theme::light;
    return theme_ == Theme::dark;
  }

 private:
  Atom atom(const char* name) { return XInternAtom(dpy_, name, False); }
  bool compositor() { return argb_visual_ && XGetSelectionOwner(dpy_, a_cm_) != None; }
  Window window_of(std::uint64_t seq) const {
    auto it = cards_.find(seq);
    return it == cards_.end() ? None : it->second;
  }
  std::optional<std::string> property(Window w, Atom name, Atom type);
  std::vector<long> cardinals(Window w, Atom name);
  std::string resources() { return property(root_, a_resources_, XA_STRING).value_or(""); }
  void watch_settings();
  std::vector<Monitor> read_monitors();
  void update_mapping(Window w, CardWindow& rec);
  void watch_stacking();
  void stacking_event(const XEvent& ev);
  void restack_over_others(MonoTime now);
  bool chase(Window w, MonoTime now);
  void paint(Window w, CardWindow& rec);
  void pointer_event(Window w, PointerKind kind, int x, int y, MonoTime now);

  CardThread& thread_;
  Engine& engine_;
  Style style_;  // the thread's copy: window class and title
  Display* dpy_;
  int screen_ = 0;
  Window root_ = None;
  Visual* argb_visual_ = nullptr;
  Colormap argb_colormap_ = None;
  bool has_shape_ = false, has_randr_ = false;
  int shape_event_ = 0, rr_event_ = 0;
  Atom a_opacity_, a_cm_, a_workarea_, a_desktop_, a_active_, a_xsettings_, a_xsettings_prop_,
      a_manager_, a_resources_, a_type_, a_type_notification_;
  Window settings_owner_ = None;
  Settings settings_;
  Cursor hand_ = None, arrow_ = None;
  Theme theme_ = Theme::unread;
  CardPainter painter_;
  std::map<Window, CardWindow> windows_;
  std::map<std::uint64_t, Window> cards_;
  std::set<Window> dirty_;
  std::vector<std::uint64_t> topmost_;
  // While a card is mapped: other clients' windows that come up or change
  // place in the stack, each with the sibling it was last seen above.
  bool watching_stack_ = false;
  bool restack_due_ = false;
  std::map<Window, Window> above_;
  std::map<Window, Chase> chases_;
  std::unique_ptr<ConfettiOverlay> confetti_;
};

std::optional<std::string> X11WindowSystem::property(Window w, Atom name, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy_, w, name, 0, 1 << 20, False, type, &actual, &format, &count, &after,
                         &data) != Success || !data) {
    return std::nullopt;
  }
  std::string out;
  if (actual != None && format == 8) out.assign(reinterpret_cast<char*>(data), count);
  XFree(data);
  if (actual == None) return std::nullopt;
  return out;
}

std::vector<long> X11WindowSystem::cardinals(Window w, Atom name) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> out;
  if (XGetWindowProperty(dpy_, w, name, 0, 4096, False, AnyPropertyType, &actual, &format, &count,
                         &after, &data) == Success && data) {
    if (format == 32) {
      const long* v = reinterpret_cast<const long*>(data);  // Xlib hands 32-bit items as longs
      out.assign(v, v + count);
    }
    XFree(data);
  }
  return out;
}

// Finds the XSETTINGS manager, listens to its changes and reads its values.
void X11WindowSystem::watch_settings() {
  settings_owner_ = XGetSelectionOwner(dpy_, a_xsettings_);
  settings_.clear();
  if (settings_owner_ == None) return;
  XSelectInput(dpy_, settings_owner_, PropertyChangeMask | StructureNotifyMask);
  if (std::optional<std::string> bytes = property(settings_owner_, a_xsettings_prop_, a_xsettings_prop_)) {
    settings_ = parse_xsettings(*bytes);
  }
}

std::vector<Monitor> X11WindowSystem::read_monitors() {
  std::vector<Monitor> out;
  if (has_randr_) {
    int n = 0;
    if (XRRMonitorInfo* m = XRRGetMonitors(dpy_, root_, True, &n)) {
      for (int i = 0; i < n; ++i) {
        out.push_back(Monitor{Rect{m[i].x, m[i].y, m[i].x + m[i].width, m[i].y + m[i].height},
                              m[i].primary != 0});
      }
      XRRFreeMonitors(m);
    }
  }
  if (out.empty()) {
    out.push_back(Monitor{Rect{0, 0, DisplayWidth(dpy_, screen_), DisplayHeight(dpy_, screen_)}, true});
  }
  return out;
}

std::pair<Rect, double> X11WindowSystem::work_area(bool from_foreground, Rect current) {
  const std::vector<Monitor> monitors = read_monitors();
  auto foreground = [&] {
    const std::vector<long> active = cardinals(root_, a_active_);
    if (!active.empty() && active[0] != 0) {
      Window child = None;
      int x = 0, y = 0;
      XWindowAttributes wa;
      if (XGetWindowAttributes(dpy_, static_cast<Window>(active[0]), &wa) &&
          XTranslateCoordinates(dpy_, static_cast<Window>(active[0]), root_, wa.width / 2,
                                wa.height / 2, &x, &y, &child)) {
        return monitor_at(monitors, Point{x, y});
      }
    }
    return monitor_at(monitors, Point{INT32_MIN, INT32_MIN});  // the primary
  };
  std::size_t index = 0;
  if (from_foreground) {
    index = foreground();
  } else {
    const std::optional<std::size_t> m = monitor_of(monitors, current);
    index = m ? *m : foreground();
  }
  std::optional<Rect> desktop;
  const std::vector<long> wa = cardinals(root_, a_workarea_);
  const std::vector<long> current_desktop = cardinals(root_, a_desktop_);
  std::size_t d = current_desktop.empty() ? 0 : static_cast<std::size_t>(current_desktop[0]);
  if (wa.size() < 4 * (d + 1)) d = 0;
  if (wa.size() >= 4 * (d + 1)) {
    const long* r = &wa[4 * d];
    desktop = Rect{static_cast<std::int32_t>(r[0]), static_cast<std::int32_t>(r[1]),
                   static_cast<std::int32_t>(r[0] + r[2]), static_cast<std::int32_t>(r[1] + r[3])};
  }
  return {clip_work_area(monitors[index].rect, desktop), desktop_scale(settings_, resources())};
}

bool X11WindowSystem::create_card_window(std::uint64_t seq, const Style&, std::int32_t width,
                                         std::int32_t height) {
  const bool argb = compositor();
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixmap = None;
  a.border_pixel = 0;
  a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                 EnterWindowMask | LeaveWindowMask | StructureNotifyMask;
  unsigned long mask = CWOverrideRedirect | CWBackPixmap | CWBorderPixel | CWEventMask;
  int depth = CopyFromParent;
  Visual* visual = CopyFromParent;
  if (argb) {
    a.colormap = argb_colormap_;
    mask |= CWColormap;
    depth = 32;
    visual = argb_visual_;
  }
  const Window w = XCreateWindow(dpy_, root_, 0, 0, static_cast<unsigned>(std::max(width, 1)),
                                 static_cast<unsigned>(std::max(height, 1)), 0, depth, InputOutput,
                                 visual, mask, &a);
  if (w == None) return false;
  label_window(dpy_, w, style_.class_name, style_.app_name);
  XChangeProperty(dpy_, w, a_type_, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&a_type_notification_), 1);
  if (argb) {
    unsigned long zero = 0;
    XChangeProperty(dpy_, w, a_opacity_, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&zero), 1);
  }
  XDefineCursor(dpy_, w, arrow_);
  CardWindow rec;
  rec.seq = seq;
  rec.width = width;
  rec.height = height;
  rec.argb = argb;
  windows_[w] = std::move(rec);
  cards_[seq] = w;
  return true;
}

void X11WindowSystem::apply_window_style(const CardView& view) {
  const Window w = window_of(view.seq);
  if (w == None) return;
  CardWindow& rec = windows_.at(w);
  rec.view = view;
  // An opaque window gets its round corners from a bounding shape.
  const bool want = !rec.argb && view.radius > 0 && has_shape_;
  const std::int32_t sw = want ? view.width : 0, sh = want ? view.height : 0,
                     sr = want ? view.radius : 0;
  if (sw != rec.shape_w || sh != rec.shape_h || sr != rec.shape_r) {
    rec.shape_w = sw, rec.shape_h = sh, rec.shape_r = sr;
    if (!want) {
      if (has_shape_) XShapeCombineMask(dpy_, w, ShapeBounding, 0, 0, None, ShapeSet);
    } else {
      std::vector<XRectangle> rects;
      for (const Rect& r : rounded_spans(sw, sh, sr)) {
        rects.push_back(XRectangle{static_cast<short>(r.left), static_cast<short>(r.top),
                                   static_cast<unsigned short>(r.right - r.left),
                                   static_cast<unsigned short>(r.bottom - r.top)});
      }
      XShapeCombineRectangles(dpy_, w, ShapeBounding, 0, 0, rects.data(),
                              static_cast<int>(rects.size()), ShapeSet, Unsorted);
    }
  }
  const HitPart::Kind part = view.hover_part.kind;
  const bool hand = !view.collapsed && (part == HitPart::Kind::close || part == HitPart::Kind::button ||
                                        (part == HitPart::Kind::body && view.clickable));
  if (hand != rec.hand) {
    rec.hand = hand;
    XDefineCursor(dpy_, w, hand ? hand_ : arrow_);
  }
  dirty_.insert(w);
}

void X11WindowSystem::move_window(std::uint64_t seq, std::int32_t x, std::int32_t y,
                                  std::int32_t width, std::int32_t height) {
  const Window w = window_of(seq);
  if (w == None) return;
  CardWindow& rec = windows_.at(w);
  const bool resized = width != rec.width || height != rec.height;
  rec.width = width;
  rec.height = height;
  XMoveResizeWindow(dpy_, w, x, y, static_cast<unsigned>(std::max(width, 1)),
                    static_cast<unsigned>(std::max(height, 1)));
  if (resized) paint(w, rec);  // the new size is painted at once
}

void X11WindowSystem::keep_topmost(const std::vector<std::uint64_t>& bottom_to_top) {
  topmost_ = bottom_to_top;
  above_.clear();  // the stack changed under every window seen so far
  for (std::uint64_t seq : bottom_to_top) {
    const Window w = window_of(seq);
    if (w != None) XRaiseWindow(dpy_, w);
  }
}

// The cards stay above windows that come later only when the server says
// something changed in the stack, and it says so only while a card is up:
// an idle program hears nothing.
void X11WindowSystem::watch_stacking() {
  bool any = false;
  for (const auto& [w, rec] : windows_) any = any || rec.mapped;
  if (any == watching_stack_) return;
  watching_stack_ = any;
  above_.clear();
  chases_.clear();
  XSelectInput(dpy_, root_, kRootEvents | (any ? SubstructureNotifyMask : 0));
}

// Notes a change in the stack that may have put another client's ordinary
// window over the cards. Override-redirect windows (menus, tooltips, other
// programs' notifications) never count, so two programs that keep their
// windows on top never raise each other in turn; an ordinary window that
// keeps coming back is left be after a few tries (chase).
void X11WindowSystem::stacking_event(const XEvent& ev) {
  switch (ev.type) {
    case MapNotify:
      // Our own windows are all override-redirect.
      if (ev.xmap.event == root_ && !ev.xmap.override_redirect) restack_due_ = true;
      break;
    case ConfigureNotify: {
      const XConfigureEvent& c = ev.xconfigure;
      if (c.event != root_ || c.window == root_ || c.override_redirect) break;
      // A move or a resize keeps the sibling below; only a new place counts.
      auto [it, fresh] = above_.try_emplace(c.window, c.above);
      if (fresh || it->second != c.above) {
        it->second = c.above;
        restack_due_ = true;
      }
      break;
    }
    case CirculateNotify:
      if (ev.xcirculate.event == root_ && ev.xcirculate.place == PlaceOnTop &&
          !windows_.contains(ev.xcirculate.window)) {
        restack_due_ = true;
      }
      break;
    case DestroyNotify:
      above_.erase(ev.xdestroywindow.window);
      chases_.erase(ev.xdestroywindow.window);
      break;
    default:
      break;
  }
}

// Whether the cards may go over `w` now, counting the time they do: a
// window that keeps coming back over them is left be for a while, so that
// the two do not restack each other without end.
bool X11WindowSystem::chase(Window w, MonoTime now) {
  Chase& c = chases_[w];
  if (now < c.rest_until) return false;
  c.count = c.count > 0 && now - c.last < kComeback ? c.count + 1 : 1;
  c.last = now;
  if (c.count <= kChaseLimit) return true;
  c.count = 0;
  c.rest_until = now + kChaseRest;
  return false;
}

// Puts the mapped cards, in the engine's order, right above the highest
// ordinary window of another client that covers the lowest of them. What
// lies above that window (override-redirect ones, and those left be for
// coming back again and again) stays above the cards.
void X11WindowSystem::restack_over_others(MonoTime now) {
  std::vector<Window> ours;
  for (std::uint64_t seq : topmost_) {
    const Window w = window_of(seq);
    if (w != None && windows_.at(w).mapped) ours.push_back(w);
  }
  if (ours.empty()) return;
  Window root = None, parent = None, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(dpy_, root_, &root, &parent, &children, &n)) return;
  // From the top down to the lowest card: the first window of another client
  // that shows and is ordinary is the highest cover.
  Window cover = None;
  std::size_t passed = 0;
  for (unsigned int i = n; i-- > 0 && passed < ours.size();) {
    const Window w = children[i];
    if (windows_.contains(w)) {
      if (std::find(ours.begin(), ours.end(), w) != ours.end()) ++passed;
      continue;
    }
    XWindowAttributes wa;
    if (XGetWindowAttributes(dpy_, w, &wa) && wa.map_state == IsViewable && !wa.override_redirect &&
        chase(w, now)) {
      cover = w;
      break;
    }
  }
  if (children) XFree(children);
  if (cover == None) return;
  above_.clear();
  XWindowChanges change{};
  change.stack_mode = Above;
  change.sibling = cover;
  for (Window w : ours) {
    XConfigureWindow(dpy_, w, CWSibling | CWStackMode, &change);
    change.sibling = w;
  }
}

void X11WindowSystem::update_mapping(Window w, CardWindow& rec) {
  const bool want = rec.shown && rec.alpha > 0;
  if (want == rec.mapped) return;
  rec.mapped = want;
  if (!want) {
    XUnmapWindow(dpy_, w);
    watch_stacking();
    return;
  }
  XMapWindow(dpy_, w);
  paint(w, rec);
  keep_topmost(std::vector<std::uint64_t>(topmost_));  // mapping raised it out of the engine's order
  watch_stacking();
}

void X11WindowSystem::set_alpha(std::uint64_t seq, std::uint8_t alpha) {
  const Window w = window_of(seq);
  if (w == None) return;
  CardWindow& rec = windows_.at(w);
  rec.alpha = alpha;
  if (rec.argb) {
    unsigned long value = static_cast<unsigned long>(alpha) * 0xFFFFFFFFul / 255;
    XChangeProperty(dpy_, w, a_opacity_, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&value), 1);
  }
  update_mapping(w, rec);
}

void X11WindowSystem::show_window(std::uint64_t seq) {
  const Window w = window_of(seq);
  if (w == None) return;
  CardWindow& rec = windows_.at(w);
  rec.shown = true;
  update_mapping(w, rec);
}

void X11WindowSystem::destroy_card_window(std::uint64_t seq) {
  auto it = cards_.find(seq);
  if (it == cards_.end()) return;
  const Window w = it->second;
  cards_.erase(it);
  windows_.erase(w);
  dirty_.erase(w);
  XDestroyWindow(dpy_, w);
  watch_stacking();
}

std::optional<Point> X11WindowSystem::cursor_pos() {
  Window r = None, child = None;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int buttons = 0;
  if (!XQueryPointer(dpy_, root_, &r, &child, &rx, &ry, &wx, &wy, &buttons)) return std::nullopt;
  return Point{rx, ry};
}

void X11WindowSystem::paint(Window w, CardWindow& rec) {
  dirty_.erase(w);
  if (!rec.view || !rec.mapped) return;
  XWindowAttributes wa;
  if (!XGetWindowAttributes(dpy_, w, &wa)) return;
  cairo_surface_t* surface = cairo_xlib_surface_create(dpy_, w, wa.visual, rec.width, rec.height);
  cairo_t* cr = cairo_create(surface);
  cairo_push_group(cr);
  CardView view = *rec.view;
  painter_.paint(cr, view, rec.argb);
  cairo_pop_group_to_source(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
}

bool X11WindowSystem::flush() {
  while (!dirty_.empty()) {
    const Window w = *dirty_.begin();
    auto it = windows_.find(w);
    if (it == windows_.end()) dirty_.erase(w);
    else paint(w, it->second);
  }
  XFlush(dpy_);
  return XEventsQueued(dpy_, QueuedAlready) > 0;
}

void X11WindowSystem::pointer_event(Window w, PointerKind kind, int x, int y, MonoTime now) {
  auto it = windows_.find(w);
  if (it == windows_.end()) return;
  if (engine_.pointer(*this, it->second.seq, kind, x, y, now)) thread_.post(HostMessage::wake);
}

void X11WindowSystem::dispatch(MonoTime) {
  while (XPending(dpy_) > 0) {
    XEvent ev;
    XNextEvent(dpy_, &ev);
    const MonoTime now = thread_.clock().mono();
    if (watching_stack_) stacking_event(ev);
    if (has_randr_ && ev.type == rr_event_ + RRScreenChangeNotify) {
      XRRUpdateConfiguration(&ev);
      thread_.post(HostMessage::display_changed);
      continue;
    }
    switch (ev.type) {
      case Expose:
        if (windows_.contains(ev.xexpose.window)) dirty_.insert(ev.xexpose.window);
        break;
      case MotionNotify: {
        // Only the latest position of a run of moves matters; a press or
        // release between them keeps its place.
        while (XEventsQueued(dpy_, QueuedAlready) > 0) {
          XEvent next;
          XPeekEvent(dpy_, &next);
          if (next.type != MotionNotify || next.xmotion.window != ev.xmotion.window) break;
          XNextEvent(dpy_, &ev);
        }
        pointer_event(ev.xmotion.window, PointerKind::move, ev.xmotion.x, ev.xmotion.y, now);
        break;
      }
      case EnterNotify:
        pointer_event(ev.xcrossing.window, PointerKind::move, ev.xcrossing.x, ev.xcrossing.y, now);
        break;
      case LeaveNotify:
        if (ev.xcrossing.mode != NotifyGrab) {
          pointer_event(ev.xcrossing.window, PointerKind::leave, 0, 0, now);
        }
        break;
      case ButtonPress:
        if (ev.xbutton.button == Button1) {
          pointer_event(ev.xbutton.window, PointerKind::press, ev.xbutton.x, ev.xbutton.y, now);
        } else if (ev.xbutton.button == Button4 || ev.xbutton.button == Button5) {
          if (windows_.contains(ev.xbutton.window)) {
            engine_.wheel(*this, ev.xbutton.button == Button5, now);
          }
        }
        break;
      case ButtonRelease:
        if (ev.xbutton.button == Button1) {
          // The pointer grab of the press ends with the release.
          pointer_event(ev.xbutton.window, PointerKind::release, ev.xbutton.x, ev.xbutton.y, now);
          pointer_event(ev.xbutton.window, PointerKind::capture_lost, 0, 0, now);
        } else if (ev.xbutton.button == Button3) {
          pointer_event(ev.xbutton.window, PointerKind::secondary_release, ev.xbutton.x,
                        ev.xbutton.y, now);
        }
        break;
      case PropertyNotify:
        if (ev.xproperty.window == root_ &&
            (ev.xproperty.atom == a_workarea_ || ev.xproperty.atom == a_resources_)) {
          thread_.post(HostMessage::display_changed);
        } else if (ev.xproperty.window == settings_owner_ && ev.xproperty.atom == a_xsettings_prop_) {
          const double scale = desktop_scale(settings_, "");
          watch_settings();
          theme_ = Theme::unread;
          thread_.post(HostMessage::wake);
          thread_.post(HostMessage::theme_changed);
          if (desktop_scale(settings_, "") != scale) thread_.post(HostMessage::display_changed);
        }
        break;
      case ClientMessage:
        // A new settings manager took over.
        if (ev.xclient.window == root_ && ev.xclient.message_type == a_manager_ &&
            static_cast<Atom>(ev.xclient.data.l[1]) == a_xsettings_) {
          watch_settings();
          theme_ = Theme::unread;
          thread_.post(HostMessage::wake);
          thread_.post(HostMessage::theme_changed);
        }
        break;
      case DestroyNotify:
        if (ev.xdestroywindow.window == settings_owner_) {
          settings_owner_ = None;
          settings_.clear();
        }
        break;
      default:
        break;
    }
  }
  if (restack_due_) {
    restack_due_ = false;
    restack_over_others(thread_.clock().mono());
  }
}

}  // namespace

std::unique_ptr<WindowSystem> open_x11_window_system(CardThread& thread, Engine& engine,
                                                     const Style& style) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return nullptr;
  return std::make_unique<X11WindowSystem>(thread, engine, style, dpy);
}

}  // namespace cardwick::x11
