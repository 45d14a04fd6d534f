// Thumbnails: a PNG or JPEG file read with size limits, decoded to 8-bit
// RGBA and shrunk to fit 1144 x 480 pixels. Every failure is one short text
// beginning "thumbnail: ".
//
//   auto thumb = load_thumbnail("/tmp/shot.png");
//   if (!thumb) report(thumb.error());
//
// Thread-safety: functions are safe from any thread; a Thumbnail is immutable
// and shared by reference count.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace cardwick {

inline constexpr std::uint64_t kThumbnailFileLimit = 16u * 1024 * 1024;
inline constexpr std::uint32_t kThumbnailSideLimit = 4096;
inline constexpr std::uint32_t kThumbnailBoxWidth = 1144;
inline constexpr std::uint32_t kThumbnailBoxHeight = 480;

struct Thumbnail {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // RGBA rows, top to bottom, not premultiplied
};
using SharedThumbnail = std::shared_ptr<const Thumbnail>;

struct DecodedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// Follows symbolic links: the file they name must be a regular file.
[[nodiscard]] tolvey::Result<SharedThumbnail> load_thumbnail(std::string_view path);

// The same from the file's bytes: a PNG or JPEG by its signature.
[[nodiscard]] tolvey::Result<SharedThumbnail> decode_thumbnail(std::string_view bytes);

[[nodiscard]] tolvey::Result<DecodedImage> decode_png(std::string_view bytes);
[[nodiscard]] tolvey::Result<DecodedImage> decode_jpeg(std::string_view bytes);

std::vector<std::uint8_t> expand_gray(std::span<const std::uint8_t> samples);
std::vector<std::uint8_t> expand_gray_alpha(std::span<const std::uint8_t> samples);
std::vector<std::uint8_t> expand_rgb(std::span<const std::uint8_t> samples);

DecodedImage downscale_rgba(DecodedImage image);

std::optional<SharedThumbnail> share_thumbnail(std::uint32_t width, std::uint32_t height,
                                               std::vector<std::uint8_t> pixels);

}  // namespace cardwick
