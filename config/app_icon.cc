#include <png.h>

#include "config/app_icons.h"
#include "config/builtin_config.h"

namespace tolvey {

std::optional<WindowIcon> load_default_icon(int system_icon_size) {
  int want = system_icon_size > 0 ? system_icon_size : 32;
  auto icons = app_icon_pngs();
  if (icons.empty()) return std::nullopt;
  const AppIconPng* pick = &icons.back();
  for (const AppIconPng& i : icons) {
    if (i.size >= want) {
      pick = &i;
      break;
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, pick->png.data(), pick->png.size())) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  WindowIcon icon{static_cast<int>(image.width), static_cast<int>(image.height), {}};
  icon.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return icon;
}

}  // namespace tolvey
