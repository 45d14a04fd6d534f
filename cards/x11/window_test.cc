// The real program on a private X server: cards as windows, worked with
// XTest like a person would, with and without a compositor.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <thread>

#include "cards/testing/child.h"
#include "cards/testing/self_raising_window.h"
#include "cards/testing/silent_socket.h"
#include "cards/testing/x_display.h"
#include "cards/testing/xsettings_bytes.h"

// Xlib last: its macros (Status, None, ...) clash with other names.
#include <X11/Xatom.h>
#include <X11/extensions/shape.h>

namespace cardwick {
namespace {

using namespace std::chrono_literals;
using testing::Child;
using testing::XDisplay;

// `env`: NAME=VALUE settings for the program only.
std::unique_ptr<Child> serve(const std::vector<std::pair<std::string, std::string>>& env = {}) {
  for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
  auto child = Child::spawn({testing::cardwick_path(), "serve"});
  for (const auto& [name, value] : env) unsetenv(name.c_str());
  EXPECT_TRUE(child);
  EXPECT_TRUE(child->read_line()->starts_with(R"({"event":"ready")"));
  return child;
}

void send(Child& c, const std::string& line) { ASSERT_TRUE(c.write(line + "\n")); }

// The next line that is not a "posted" event.
std::string next_event(Child& c) {
  while (true) {
    std::optional<std::string> line = c.read_line();
    if (!line) return "(nothing)";
    if (!line->starts_with(R"({"event":"posted")")) return *line;
  }
}

std::string screens_dir() {
  const char* build = std::getenv("TOLVEY_BUILD_DIR");
  const std::filesystem::path dir = std::filesystem::path(build ? build : ".") / "screens";
  std::filesystem::create_directories(dir);
  return dir.string();
}

// A small picture for a thumbnail: a sky with a sun.
std::string write_picture() {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("cardwick-thumb-" + std::to_string(getpid()) + ".png")).string();
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 480, 200);
  cairo_t* cr = cairo_create(s);
  cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, 200);
  cairo_pattern_add_color_stop_rgb(sky, 0, 0.22, 0.42, 0.78);
  cairo_pattern_add_color_stop_rgb(sky, 1, 0.93, 0.62, 0.38);
  cairo_set_source(cr, sky);
  cairo_paint(cr);
  cairo_pattern_destroy(sky);
  cairo_set_source_rgb(cr, 1, 0.86, 0.4);
  cairo_arc(cr, 360, 120, 40, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0.15, 0.24, 0.2);
  cairo_move_to(cr, 0, 200);
  cairo_curve_to(cr, 120, 110, 250, 190, 480, 140);
  cairo_line_to(cr, 480, 200);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);
  return path;
}

// Posts one sticky card; its window once it is still.
std::optional<XDisplay::CardWindow> post_sticky(XDisplay& x, Child& c) {
  send(c, R"({"cmd":"post","id":"a","title":"Sticky","sticky":true})");
  const auto w = x.wait_still(1);
  if (w.size() != 1) return std::nullopt;
  return w[0];
}

// The position of `win` in `stack`, bottom to top; the size when it is not there.
std::ptrdiff_t stack_index(const std::vector<Window>& stack, Window win) {
  return std::find(stack.begin(), stack.end(), win) - stack.begin();
}

// Waits until `upper` lies above `lower` in the stack.
bool wait_above(XDisplay& x, Window upper, Window lower) {
  for (int i = 0; i < 1000; ++i) {
    const std::vector<Window> stack = x.stacking();
    if (stack_index(stack, upper) > stack_index(stack, lower)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(CardWindows, CornerOrderClickSwipeWithoutACompositor) {
  XDisplay x(1280, 800);
  ASSERT_TRUE(x.ok());
  auto c = serve();
  send(*c, R"({"cmd":"configure","corner_radius":8})");
  send(*c, R"({"cmd":"set_options","corner":"bottom-left"})");
  send(*c, R"({"cmd":"post","id":"a","title":"First","sticky":true})");
  send(*c, R"({"cmd":"post","id":"b","title":"Second","body":"More","sticky":true})");
  auto w = x.wait_still(2);
  ASSERT_EQ(w.size(), 2u);
  // Oldest nearest the corner, 20 px from the edges, the newer above it.
  const auto& a = w[0].rect.bottom > w[1].rect.bottom ? w[0] : w[1];
  const auto& b = &a == &w[0] ? w[1] : w[0];
  EXPECT_EQ(a.rect.left, 20);
  EXPECT_EQ(a.rect.bottom, 800 - 20);
  EXPECT_EQ(a.rect.right - a.rect.left, 340);
  EXPECT_EQ(a.rect.bottom - a.rect.top, 44);
  EXPECT_EQ(b.rect.bottom, a.rect.top - 8);
  EXPECT_EQ(w.back().id, b.id);  // the newer card on top
  EXPECT_EQ(a.depth, DefaultDepth(x.dpy(), 0));
  // An opaque card is cut round by its shape.
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(x.dpy(), a.id, ShapeBounding, &count, &ordering);
  EXPECT_GT(count, 1);
  if (rects) XFree(rects);
  EXPECT_TRUE(x.save_png(Rect{0, b.rect.top - 20, a.rect.right + 20, 800}, screens_dir() + "/cards-opaque.png"));

  x.click(b.rect.left + 80, b.rect.top + 20);
  EXPECT_EQ(next_event(*c), R"({"event":"click","id":"b"})");
  x.swipe(a.rect.left + 80, a.rect.top + 20, 200);
  EXPECT_EQ(next_event(*c), R"({"event":"dismiss","id":"a","how":"user"})");
  EXPECT_TRUE(x.wait_still(0).empty());

  // Buttons and the right button.
  send(*c, R"({"cmd":"post","id":"c","title":"Deploy?","actions":[["go","Go"],["no","Not now"]],"sticky":true})");
  w = x.wait_still(1);
  ASSERT_EQ(w.size(), 1u);
  const Rect r = w[0].rect;
  x.click(r.right - 14 - 10, r.bottom - 12 - 13);  // inside the second button
  EXPECT_EQ(next_event(*c), R"({"event":"action","id":"c","action":"no"})");
  send(*c, R"({"cmd":"post","id":"d","title":"Right","sticky":true})");
  w = x.wait_still(1);
  ASSERT_EQ(w.size(), 1u);
  x.click(w[0].rect.left + 80, w[0].rect.top + 20, 3);
  EXPECT_EQ(next_event(*c), R"({"event":"dismiss","id":"d","how":"user"})");

  // No compositor, no confetti: an overlay would hide the desktop.
  send(*c, R"({"cmd":"set_options","confetti":true})");
  send(*c, R"({"cmd":"post","id":"e","title":"Done","kind":"success","sticky":true})");
  ASSERT_EQ(x.wait_still(1).size(), 1u);
  EXPECT_TRUE(x.windows("ToastConfetti").empty());
  c->close_stdin();
  EXPECT_EQ(c->wait(), 0);
}

TEST(CardWindows, OneShotCardAnswersAClick) {
  XDisplay x(1280, 800);
  ASSERT_TRUE(x.ok());
  auto c = Child::spawn({testing::cardwick_path(), "--title", "Backup done", "--body", "3.2 GB in 4 min",
                         "--corner", "top-left", "--sticky"},
                        Child::Stdin::empty);
  ASSERT_TRUE(c);
  const auto w = x.wait_still(1);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].rect.left, 20);
  EXPECT_EQ(w[0].rect.top, 20);
  x.click(w[0].rect.left + 80, w[0].rect.top + 20);
  EXPECT_EQ(c->read_lines_to_end(), (std::vector<std::string>{R"({"event":"click","id":"auto-1"})"}));
  EXPECT_EQ(c->wait(), 0);
}

TEST(CardWindows, TheWheelScrollsAnOpenStackThatDoesNotFit) {
  XDisplay x(800, 300);
  ASSERT_TRUE(x.ok());
  auto c = serve();
  send(*c, R"({"cmd":"configure","max_cards":6})");
  for (int i = 0; i < 6; ++i) {
    send(*c, R"({"cmd":"post","title":"Card )" + std::to_string(i) + R"(","sticky":true})");
  }
  auto closed = x.wait_still(6);
  ASSERT_EQ(closed.size(), 6u);
  // Over the pile in the corner, which stays under the pointer when the stack opens.
  const int px = closed.back().rect.left + 100, py = 40;
  x.move_pointer(px, py);
  ASSERT_TRUE(x.wait_change(closed));
  const auto open = x.wait_still(std::nullopt);
  std::vector<int> tops_before;
  for (const auto& w : open) tops_before.push_back(w.rect.top);
  EXPECT_EQ(open.size(), 5u);  // the open stack hides the oldest behind its pile
  // Turn the wheel away from the person: older cards come out of the pile.
  x.button(4, true);
  x.button(4, false);
  ASSERT_TRUE(x.wait_change(open));
  const auto scrolled = x.wait_still(std::nullopt);
  std::vector<int> tops_after;
  for (const auto& w : scrolled) tops_after.push_back(w.rect.top);
  EXPECT_NE(tops_before, tops_after);
  c->close_stdin();
  EXPECT_EQ(c->wait(), 0);
}

TEST(CardWindows, AStackOfThreeUnderACompositor) {
  XDisplay x(1280, 720);
  ASSERT_TRUE(x.ok());
  x.set_background(0x3b4252);
  ASSERT_TRUE(x.start_compositor());
  const std::string picture = write_picture();
  auto c = serve();
  send(*c, R"({"cmd":"configure","corner_radius":10})");
  send(*c, R"({"cmd":"post","id":"1","title":"Build finished","body":"tolvey-desktop 0.4.1 passed 812 tests in 3 min 12 s.","kind":"success","sticky":true})");
  send(*c, R"({"cmd":"post","id":"2","title":"Screenshot from the agent","body":"The settings page after the change.","thumbnail":")" + picture + R"(","sticky":true})");
  send(*c, R"({"cmd":"post","id":"3","title":"Merge the branch cards?","body":"2 files changed. The checks passed on the last commit.","kind":"warn","actions":[["merge","Merge"],["later","Later"]],"sticky":true})");
  const auto w = x.wait_still(3);
  ASSERT_EQ(w.size(), 3u);
  Rect bounds = w[0].rect;
  for (const auto& win : w) {
    EXPECT_EQ(win.depth, 32);  // an ARGB window with round, transparent corners
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(x.dpy(), win.id, XInternAtom(x.dpy(), "_NET_WM_WINDOW_OPACITY", False), 0, 1,
                                 False, XA_CARDINAL, &type, &format, &n, &after, &data),
              Success);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(*reinterpret_cast<unsigned long*>(data) & 0xFFFFFFFFul, 245ul * 0xFFFFFFFFul / 255);
    XFree(data);
    bounds.left = std::min(bounds.left, win.rect.left);
    bounds.top = std::min(bounds.top, win.rect.top);
    bounds.right = std::max(bounds.right, win.rect.right);
    bounds.bottom = std::max(bounds.bottom, win.rect.bottom);
  }
  std::this_thread::sleep_for(300ms);  // the compositor's last frame
  const Rect shot{bounds.left - 20, bounds.top - 20, bounds.right + 20, bounds.bottom + 20};
  EXPECT_TRUE(x.save_png(shot, screens_dir() + "/cards.png"));
  c->close_stdin();
  EXPECT_EQ(c->wait(), 0);
  std::filesystem::remove(picture);
}

TEST(CardWindows, ConfettiUnderACompositorLetsClicksThrough) {
  XDisplay x(1280, 720);
  ASSERT_TRUE(x.ok());
  x.set_background(0x3b4252);
  ASSERT_TRUE(x.start_compositor());
  auto c = serve();
  send(*c, R"({"cmd":"configure","corner_radius":10})");
  send(*c, R"({"cmd":"set_options","confetti":true,"corner":"bottom-right"})");
  send(*c, R"({"cmd":"post","id":"ok","title":"Deployed","body":"tolvey.example.org runs 0.4.1.","kind":"success","sticky":true})");
  // The overlay covers the card's monitor while the burst flies.
  std::vector<XDisplay::CardWindow> overlay;
  for (int i = 0; i < 300 && overlay.empty(); ++i) {
    overlay = x.windows("ToastConfetti");
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(overlay.size(), 1u);
  EXPECT_EQ(overlay[0].rect, (Rect{0, 0, 1280, 720}));
  EXPECT_EQ(overlay[0].depth, 32);
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(x.save_png(Rect{0, 0, 1280, 720}, screens_dir() + "/confetti.png"));
  const auto cards = x.windows();
  ASSERT_EQ(cards.size(), 1u);
  x.click(cards[0].rect.left + 80, cards[0].rect.top + 20);  // through the overlay
  EXPECT_EQ(next_event(*c), R"({"event":"click","id":"ok"})");
  // Gone 1.5 s after the burst started.
  bool gone = false;
  for (int i = 0; i < 300 && !gone; ++i) {
    gone = x.windows("ToastConfetti").empty();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);
  c->close_stdin();
  EXPECT_EQ(c->wait(), 0);
}

// A sound server that takes the connection and never answers: the posts
// are answered at once and the cards show (the posts used to wait 30 s each).
TEST(CardWindows, PostsNeverWaitForTheSoundServer) {
  XDisplay x(1280, 800);
  ASSERT_TRUE(x.ok());
  testing::SilentSocket silent;
  ASSERT_TRUE(silent.ok());
  auto c = serve({{"PULSE_SERVER", silent.address()}});
  const auto start = std::chrono::steady_clock::now();
  send(*c, R"({"cmd":"post","id":"a","title":"Merge?","kind":"warn","sticky":true})");
  EXPECT_EQ(c->read_line(), R"({"event":"posted","id":"a"})");
  send(*c, R"({"cmd":"post","id":"b","title":"Done","sticky":true})");
  EXPECT_EQ(c->read_line(), R"({"event":"posted","id":"b"})");
  send(*c, R"({"cmd":"list"})");
  EXPECT_EQ(c->read_line(), R"({"event":"cards","ids":["a","b"]})");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(x.wait_still(2).size(), 2u);
  c->close_stdin();
  EXPECT_EQ(c->wait(), 0);
}

// Another client's window that comes up or is raised over a card has the
// card put back over it; a menu (an override-redirect window) over the card
// stays over it, even when the card is put back over a later window.
TEST(CardWindows, CardsStayAboveOtherWindowsButUnderMenus) {
  XDisplay x(1280, 800);
  ASSERT_TRUE(x.ok());
  auto c = serve();
  const std::optional<XDisplay::CardWindow> sticky = post_sticky(x, *c);
  ASSERT_TRUE(sticky);
  const Window card = sticky->id;
  const Rect r = sticky->rect;
  auto card_above = [&](Window other) { return wait_above(x, card, other); };
  const Window cover = x.open_window(Rect{r.left - 40, r.top - 10, r.right + 10, r.bottom + 60}, false);
  EXPECT_TRUE(card_above(cover));
  XRaiseWindow(x.dpy(), cover);
  XSync(x.dpy(), False);
  EXPECT_TRUE(card_above(cover));

  const Window later = x.open_window(Rect{r.left - 20, r.top, r.right, r.bottom + 20}, false, false);
  const Window menu = x.open_window(Rect{r.left + 20, r.top + 5, r.left + 180, r.top + 200}, true);
  XMapWindow(x.dpy(), later);  // mapped after the menu, yet below it
  XSync(x.dpy(), False);
  EXPECT_TRUE(card_above(later));
  const std::vector<Window> stack = x.stacking();
  EXPECT_GT(stack_index(stack, menu), stack_index(stack, card));
  c->close_stdin();
  EXPECT_EQ(c->wait(), 0);
}

// Another client's full-screen window that raises itself whenever it is
// covered: the card goes back over it a few times, then leaves it be, so
// the two do not restack each other without end. Another window mapped over
// the card meanwhile still goes under it, and once the self-raising window
// has gone nothing runs.
TEST(CardWindows, ACardLeavesBeAWindowThatKeepsRaisingItself) {
  XDisplay x(1280, 800);
  ASSERT_TRUE(x.ok());
  auto c = serve();
  const std::optional<XDisplay::CardWindow> sticky = post_sticky(x, *c);
  ASSERT_TRUE(sticky);
  const Window card = sticky->id;
  const Rect r = sticky->rect;

  const testing::ProcessCost start = testing::process_cost(c->pid());
  testing::SelfRaisingWindow peer(x.name(), 1280, 800);
  ASSERT_NE(peer.id(), 0ul);
  std::this_thread::sleep_for(5s);
  const testing::ProcessCost fought = testing::process_cost(c->pid());
  EXPECT_GE(peer.covered(), 1);  // the card did go back over it
  EXPECT_LE(peer.covered(), 100);
  EXPECT_LE(fought.cpu - start.cpu, 250ms);
  EXPECT_TRUE(wait_above(x, peer.id(), card));

  const Window later = x.open_window(Rect{r.left - 20, r.top, r.right, r.bottom + 20}, false);
  EXPECT_TRUE(wait_above(x, card, later));
  EXPECT_TRUE(wait_above(x, peer.id(), card));

  // The card thread, where a timer left behind would run (a sanitizer's
  // runtime may run a thread of its own that wakes).
  peer.close();
  std::this_thread::sleep_for(500ms);  // the uncovered card repaints
  const testing::ProcessCost gone = testing::process_cost(c->pid(), "toast-windows");
  std::this_thread::sleep_for(2s);
  const testing::ProcessCost rest = testing::process_cost(c->pid(), "toast-windows");
  EXPECT_GT(gone.switches, 0);  // the thread was found
  EXPECT_EQ(rest.cpu, gone.cpu);
  EXPECT_EQ(rest.switches, gone.switches);
  c->close_stdin();
  EXPECT_EQ(c->wait(), 0);
}

// The desktop asks for no animations through its settings daemon, by the
// GTK key first: confetti is then held back.
TEST(CardWindows, ReducedMotionComesFromTheDesktopsSettings) {
  XDisplay x(1280, 720);
  ASSERT_TRUE(x.ok());
  ASSERT_TRUE(x.start_compositor());
  struct Case {
    std::optional<std::int32_t> gtk, net;
    bool confetti;
  };
  const Case cases[] = {{0, std::nullopt, false}, {std::nullopt, 0, false}, {1, 0, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE("Gtk " + std::to_string(k.gtk.value_or(-1)) + ", Net " + std::to_string(k.net.value_or(-1)));
    testing::XSettingsBytes b;
    if (k.gtk) b.integer("Gtk/EnableAnimations", *k.gtk);
    if (k.net) b.integer("Net/EnableAnimations", *k.net);
    x.set_xsettings(b.bytes());
    auto c = serve();
    send(*c, R"({"cmd":"set_options","confetti":true})");
    send(*c, R"({"cmd":"post","id":"ok","title":"Deployed","kind":"success","sticky":true})");
    // A burst starts with the card's first frame and flies 1.5 s: watch
    // until the card has been up for a second.
    bool confetti = false;
    std::optional<std::chrono::steady_clock::time_point> card_since;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline && !confetti &&
           (!card_since || std::chrono::steady_clock::now() - *card_since < 1s)) {
      confetti = !x.windows("ToastConfetti").empty();
      if (!card_since && !x.windows().empty()) card_since = std::chrono::steady_clock::now();
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(card_since || confetti);
    EXPECT_EQ(confetti, k.confetti);
    c->close_stdin();
    EXPECT_EQ(c->wait(), 0);
    x.wait_still(0, "ToastConfetti");
  }
}

}  // namespace
}  // namespace cardwick
