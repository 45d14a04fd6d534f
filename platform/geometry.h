// Points and sizes of windows and monitors.
// Thread-safety: plain values.
#pragma once

#include <string>

namespace tolvey::platform {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  Point position;
  Size size;
  bool operator==(const Rect&) const = default;
};

// One monitor, in physical pixels.
struct Monitor {
  std::string name;
  Rect bounds;
  Rect work_area;  // without panels and docks
  double scale = 1;
};

}  // namespace tolvey::platform
