// The program's icon, as the PNG files of packaging/icons built into it.
// Thread-safety: constants; read from any thread.
#pragma once

#include <span>

namespace tolvey {

struct AppIconPng {
  int size;  // width and height in pixels
  std::span<const unsigned char> png;
};

// The shipped sizes, smallest first.
std::span<const AppIconPng> app_icon_pngs();

}  // namespace tolvey
