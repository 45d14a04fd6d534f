// A recording window system for the engine's tests: every operation is noted
// in call order, the windows' last state is kept, and what the desktop would
// answer (work area, scale, pointer, theme, text measures) is set by the test.
//
// Thread-safety: one thread (the test's, standing in for the card thread).
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cards/engine/platform.h"

namespace cardwick::testing {

class FakePlatform : public Platform {
 public:
  struct Window {
    Rect rect;
    std::uint8_t alpha = 0;
    bool shown = false;
    std::optional<CardView> view;
    int styles = 0;
  };

  Rect work{0, 0, 1920, 1080};
  double scale = 1.0;
  unsigned body_lines = 1;
  std::function<std::optional<std::int32_t>(const std::string&)> label_width =
      [](const std::string& s) { return static_cast<std::int32_t>(s.size() * 7); };
  std::optional<Point> cursor;
  bool reduce = false;
  bool dark = true;
  std::set<std::uint64_t> refuse_windows;

  std::vector<std::string> calls;
  std::map<std::uint64_t, Window> windows;
  std::vector<std::uint64_t> topmost;
  bool queue_timer_on = false, frame_timer_on = false, wheel_hook_on = false;
  std::vector<std::pair<Rect, Rect>> confetti;

  std::pair<Rect, double> work_area(bool from_foreground, Rect) override {
    calls.push_back(from_foreground ? "work_area foreground" : "work_area current");
    return {work, scale};
  }
  unsigned measure_text(const std::string&, std::int32_t, double) override { return body_lines; }
  std::optional<std::int32_t> measure_line(const std::string& text, double) override {
    return label_width(text);
  }
  bool create_card_window(std::uint64_t seq, const Style&, std::int32_t w, std::int32_t h) override {
    calls.push_back("create " + std::to_string(seq));
    if (refuse_windows.contains(seq)) return false;
    windows[seq].rect = Rect{0, 0, w, h};
    return true;
  }
  void apply_window_style(const CardView& view) override {
    calls.push_back("style " + std::to_string(view.seq));
    auto& w = windows.at(view.seq);
    w.view = view;
    ++w.styles;
  }
  void move_window(std::uint64_t seq, std::int32_t x, std::int32_t y, std::int32_t w,
                   std::int32_t h) override {
    calls.push_back("move " + std::to_string(seq));
    windows.at(seq).rect = Rect{x, y, x + w, y + h};
  }
  void keep_topmost(const std::vector<std::uint64_t>& list) override {
    calls.push_back("topmost");
    topmost = list;
  }
  void set_alpha(std::uint64_t seq, std::uint8_t alpha) override {
    calls.push_back("alpha " + std::to_string(seq) + " " + std::to_string(alpha));
    windows.at(seq).alpha = alpha;
  }
  void show_window(std::uint64_t seq) override {
    calls.push_back("show " + std::to_string(seq));
    windows.at(seq).shown = true;
  }
  void destroy_card_window(std::uint64_t seq) override {
    calls.push_back("destroy " + std::to_string(seq));
    windows.erase(seq);
  }
  void queue_timer(bool on) override {
    calls.push_back(on ? "queue_timer on" : "queue_timer off");
    queue_timer_on = on;
  }
  void frame_timer(bool on) override {
    calls.push_back(on ? "frame_timer on" : "frame_timer off");
    frame_timer_on = on;
  }
  std::optional<Point> cursor_pos() override { return cursor; }
  bool reduce_motion() override { return reduce; }
  void wheel_hook(bool on) override {
    calls.push_back(on ? "wheel_hook on" : "wheel_hook off");
    wheel_hook_on = on;
  }
  void fire_confetti(Rect card, Rect work_area) override {
    calls.push_back("confetti");
    confetti.emplace_back(card, work_area);
  }
  bool dark_theme() override { return dark; }

  // The calls whose text begins with `prefix`, and forgets all calls.
  std::vector<std::string> take(const std::string& prefix = "") {
    std::vector<std::string> out;
    for (const std::string& c : calls)
      if (c.starts_with(prefix)) out.push_back(c);
    calls.clear();
    return out;
  }
};

}  // namespace cardwick::testing
