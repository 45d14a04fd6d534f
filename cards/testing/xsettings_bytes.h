// An XSETTINGS property (_XSETTINGS_SETTINGS) in little-endian order, as a
// settings daemon would publish it.
//
//   XSettingsBytes b;
//   b.integer("Gtk/EnableAnimations", 0);
//   set_property(b.bytes());
//
// Thread-safety: a plain value.
#pragma once

#include <cstdint>
#include <string>

namespace cardwick::testing {

struct XSettingsBytes {
  std::string out;
  std::uint32_t count = 0;
  void u(std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  void name(std::uint8_t type, const std::string& n) {
    ++count;
    u(type, 1);
    u(0, 1);
    u(static_cast<std::uint32_t>(n.size()), 2);
    out += n;
    out.append((4 - n.size() % 4) % 4, '\0');
    u(0, 4);
  }
  void integer(const std::string& n, std::int32_t v) {
    name(0, n);
    u(static_cast<std::uint32_t>(v), 4);
  }
  void string(const std::string& n, const std::string& v) {
    name(1, n);
    u(static_cast<std::uint32_t>(v.size()), 4);
    out += v;
    out.append((4 - v.size() % 4) % 4, '\0');
  }
  void colour(const std::string& n) {
    name(2, n);
    u(0, 4);
    u(0, 4);
  }
  std::string bytes() const {
    std::string head;
    head.push_back('\0');  // LSBFirst
    head.append(3, '\0');
    XSettingsBytes h;
    h.u(7, 4);
    h.u(count, 4);
    return head + h.out + out;
  }
};

}  // namespace cardwick::testing
