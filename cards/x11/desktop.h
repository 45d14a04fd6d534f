// What the X11 desktop tells the cards, read without a toolkit: the
// XSETTINGS values (theme, animations, DPI), the monitor of a point or a
// rectangle, the rounded shape of an opaque card.
//
// Thread-safety: pure functions on values; safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cards/engine/platform.h"

namespace cardwick::x11 {

using SettingValue = std::variant<std::int32_t, std::string>;  // colours are skipped
using Settings = std::map<std::string, SettingValue, std::less<>>;

// Reads the _XSETTINGS_SETTINGS property; what cannot be read ends the list.
Settings parse_xsettings(std::string_view bytes);

std::optional<std::int32_t> setting_int(const Settings& s, std::string_view name);
std::optional<std::string> setting_string(const Settings& s, std::string_view name);

// True when the desktop asks for no animations: "Gtk/EnableAnimations" is 0
// (what the settings daemons publish), else "Net/EnableAnimations" is.
bool animations_off(const Settings& s);

// Dark when the theme's name says so ("Adwaita-dark", "Yaru-Dark", ...) or
// GTK_THEME asks for the dark variant; light otherwise.
bool theme_is_dark(const Settings& s, std::string_view gtk_theme_env);

// Xft/DPI (1024ths of a dot per inch), else Xft.dpi from the X resources,
// over 96; 1.0 when neither is known.
double desktop_scale(const Settings& s, std::string_view resources);

struct Monitor {
  Rect rect;
  bool primary = false;
};

// The monitor holding the point, else the primary, else the first.
std::size_t monitor_at(const std::vector<Monitor>& monitors, Point p);
// The monitor sharing the most area with `r`; nothing when none does.
std::optional<std::size_t> monitor_of(const std::vector<Monitor>& monitors, Rect r);

// The work area on a monitor: the desktop's work area clipped to it, or the
// monitor itself when that leaves nothing.
Rect clip_work_area(Rect monitor, std::optional<Rect> desktop_work_area);

// Row spans of a rectangle with round corners of radius r (a rounded-shape
// region of w × h).
std::vector<Rect> rounded_spans(std::int32_t w, std::int32_t h, std::int32_t r);

}  // namespace cardwick::x11
