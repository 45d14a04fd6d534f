#include "cards/x11/desktop.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace cardwick::x11 {
namespace {

struct Reader {
  std::string_view b;
  std::size_t at = 0;
  bool big = false;
  bool ok = true;

  std::uint32_t u(std::size_t n) {
    if (!ok || at + n > b.size()) {
      ok = false;
      return 0;
    }
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const auto byte = static_cast<std::uint8_t>(b[at + (big ? i : n - 1 - i)]);
      v = (v << 8) | byte;
    }
    at += n;
    return v;
  }
  std::string_view bytes(std::size_t n) {
    if (!ok || at + n > b.size()) {
      ok = false;
      return {};
    }
    std::string_view out = b.substr(at, n);
    at += n;
    return out;
  }
  void skip(std::size_t n) { (void)bytes(n); }
};

std::size_t pad4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::int64_t overlap(Rect a, Rect b) {
  const std::int64_t w = std::int64_t{std::min(a.right, b.right)} - std::max(a.left, b.left);
  const std::int64_t h = std::int64_t{std::min(a.bottom, b.bottom)} - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

}  // namespace

Settings parse_xsettings(std::string_view bytes) {
  Settings out;
  Reader r{bytes};
  if (bytes.empty()) return out;
  r.big = bytes[0] == 'B' || bytes[0] == 1;  // MSBFirst
  r.skip(4);
  r.u(4);  // serial
  const std::uint32_t n = r.u(4);
  for (std::uint32_t i = 0; i < n && r.ok; ++i) {
    const std::uint32_t type = r.u(1);
    r.skip(1);
    const std::uint32_t name_len = r.u(2);
    const std::string name(r.bytes(name_len));
    r.skip(pad4(name_len) - name_len);
    r.u(4);  // last change serial
    if (type == 0) {
      const auto v = static_cast<std::int32_t>(r.u(4));
      if (r.ok) out[name] = v;
    } else if (type == 1) {
      const std::uint32_t len = r.u(4);
      const std::string value(r.bytes(len));
      r.skip(pad4(len) - len);
      if (r.ok) out[name] = value;
    } else if (type == 2) {
      r.skip(8);
    } else {
      break;
    }
  }
  return out;
}

std::optional<std::int32_t> setting_int(const Settings& s, std::string_view name) {
  auto it = s.find(name);
  if (it == s.end() || !std::holds_alternative<std::int32_t>(it->second)) return std::nullopt;
  return std::get<std::int32_t>(it->second);
}

std::optional<std::string> setting_string(const Settings& s, std::string_view name) {
  auto it = s.find(name);
  if (it == s.end() || !std::holds_alternative<std::string>(it->second)) return std::nullopt;
  return std::get<std::string>(it->second);
}

bool animations_off(const Settings& s) {
  std::optional<std::int32_t> on = setting_int(s, "Gtk/EnableAnimations");
  if (!on) on = setting_int(s, "Net/EnableAnimations");
  return on && *on == 0;
}

bool theme_is_dark(const Settings& s, std::string_view gtk_theme_env) {
  if (lower(gtk_theme_env).find("dark") != std::string::npos) return true;
  const std::optional<std::string> theme = setting_string(s, "Net/ThemeName");
  return theme && lower(*theme).find("dark") != std::string::npos;
}

double desktop_scale(const Settings& s, std::string_view resources) {
  if (std::optional<std::int32_t> dpi = setting_int(s, "Xft/DPI"); dpi && *dpi > 0) {
    return *dpi / 1024.0 / 96.0;
  }
  std::size_t at = 0;
  while (at < resources.size()) {
    std::size_t end = resources.find('\n', at);
    if (end == std::string_view::npos) end = resources.size();
    std::string_view line = resources.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with("Xft.dpi:")) continue;
    line.remove_prefix(8);
    const std::string value(line);
    char* stop = nullptr;
    const double dpi = std::strtod(value.c_str(), &stop);
    if (stop != value.c_str() && std::isfinite(dpi) && dpi > 0) return dpi / 96.0;
  }
  return 1.0;
}

std::size_t monitor_at(const std::vector<Monitor>& monitors, Point p) {
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const Rect& r = monitors[i].rect;
    if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom) return i;
  }
  for (std::size_t i = 0; i < monitors.size(); ++i)
    if (monitors[i].primary) return i;
  return 0;
}

std::optional<std::size_t> monitor_of(const std::vector<Monitor>& monitors, Rect r) {
  std::optional<std::size_t> best;
  std::int64_t best_area = 0;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const std::int64_t a = overlap(monitors[i].rect, r);
    if (a > best_area) {
      best_area = a;
      best = i;
    }
  }
  return best;
}

Rect clip_work_area(Rect monitor, std::optional<Rect> work) {
  if (!work) return monitor;
  const Rect r{std::max(monitor.left, work->left), std::max(monitor.top, work->top),
               std::min(monitor.right, work->right), std::min(monitor.bottom, work->bottom)};
  if (r.right <= r.left || r.bottom <= r.top) return monitor;
  return r;
}

std::vector<Rect> rounded_spans(std::int32_t w, std::int32_t h, std::int32_t r) {
  std::vector<Rect> out;
  if (w <= 0 || h <= 0) return out;
  r = std::min({r, w / 2, h / 2});
  if (r <= 0) return {Rect{0, 0, w, h}};
  auto inset = [r](std::int32_t row) {
    const double dy = r - row - 0.5;
    return static_cast<std::int32_t>(std::lround(r - std::sqrt(std::max(0.0, double(r) * r - dy * dy))));
  };
  for (std::int32_t y = 0; y < r; ++y) {
    const std::int32_t d = inset(y);
    out.push_back(Rect{d, y, w - d, y + 1});
  }
  if (h - r > r) out.push_back(Rect{0, r, w, h - r});
  for (std::int32_t y = r - 1; y >= 0; --y) {
    const std::int32_t d = inset(y);
    out.push_back(Rect{d, h - 1 - y, w - d, h - y});
  }
  return out;
}

}  // namespace cardwick::x11
