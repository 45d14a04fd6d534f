#include "cards/protocol/thumbnail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include <jpeglib.h>
#include <png.h>

namespace cardwick {
namespace {

using tolvey::fail;

// --- PNG -----------------------------------------------------------------

struct PngSource {
  std::string_view bytes;
  std::size_t pos = 0;
};

void png_read_memory(png_structp png, png_bytep out, png_size_t n) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  if (src->bytes.size() - src->pos < n) png_error(png, "truncated");
  std::memcpy(out, src->bytes.data() + src->pos, n);
  src->pos += n;
}

[[noreturn]] void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_quiet(png_structp, png_const_charp) {}

std::uint32_t be32(std::string_view b, std::size_t at) {
  return (std::uint32_t{static_cast<unsigned char>(b[at])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(b[at + 1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(b[at + 2])} << 8) |
         std::uint32_t{static_cast<unsigned char>(b[at + 3])};
}

// The libpng part, kept free of objects with destructors between setjmp and
// any longjmp back to it. Gives the failure text or nullptr.
const char* png_run(std::string_view bytes, DecodedImage& out, std::vector<std::uint8_t>& raw,
                    int& colour_type) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
  if (!png) return "thumbnail: not a readable PNG";
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return "thumbnail: not a readable PNG";
  }
  PngSource src{bytes};
  png_bytep* volatile rows = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    std::free(rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return "thumbnail: not a readable PNG";
  }
  png_set_read_fn(png, &src, png_read_memory);
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);  // the side check below decides
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (width < 1 || width > kThumbnailSideLimit || height < 1 || height > kThumbnailSideLimit) {
    png_destroy_read_struct(&png, &info, nullptr);
    return "thumbnail: image too large";
  }
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  colour_type = png_get_color_type(png, info);
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  raw.resize(row_bytes * height);
  rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
  if (!rows) png_error(png, "out of memory");
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = raw.data() + y * row_bytes;
  png_read_image(png, rows);
  std::free(rows);
  png_destroy_read_struct(&png, &info, nullptr);
  out.width = width;
  out.height = height;
  return nullptr;
}

// --- JPEG ----------------------------------------------------------------

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

[[noreturn]] void jpeg_fail(j_common_ptr c) {
  std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1);
}
void jpeg_quiet(j_common_ptr) {}

const char* jpeg_run(std::string_view bytes, DecodedImage& out) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.output_message = jpeg_quiet;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return "thumbnail: not a readable JPEG";
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK ||
      cinfo.image_width > kThumbnailSideLimit || cinfo.image_height > kThumbnailSideLimit) {
    jpeg_destroy_decompress(&cinfo);
    return "thumbnail: not a readable JPEG";
  }
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  const std::size_t stride = std::size_t{cinfo.output_width} * cinfo.output_components;
  out.width = cinfo.output_width;
  out.height = cinfo.output_height;
  out.rgba.resize(stride * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.rgba.data() + std::size_t{cinfo.output_scanline} * stride;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_destroy_decompress(&cinfo);
  return nullptr;
}

// --- the file ------------------------------------------------------------

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

tolvey::Result<std::string> read_limited(std::string_view path) {
  // A NUL would silently cut the path short and name another file.
  if (path.find('\0') != std::string_view::npos) return fail("thumbnail: can't open the file");
  const std::string p(path);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return fail("thumbnail: can't open the file");
  if (!S_ISREG(st.st_mode)) return fail("thumbnail: not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > kThumbnailFileLimit)
    return fail("thumbnail: file too large");
  // Non-blocking, so that a FIFO put in place after the check cannot hang us.
  Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return fail("thumbnail: can't open the file");
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail("thumbnail: not a regular file");
  std::string bytes;
  bytes.reserve(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), kThumbnailFileLimit));
  char buf[65536];
  while (bytes.size() <= kThumbnailFileLimit) {
    const std::size_t want = std::min<std::size_t>(sizeof buf, kThumbnailFileLimit + 1 - bytes.size());
    const ssize_t n = ::read(fd.get(), buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("thumbnail: can't read the file");
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  if (bytes.size() > kThumbnailFileLimit) return fail("thumbnail: file too large");
  return bytes;
}

}  // namespace

tolvey::Result<DecodedImage> decode_png(std::string_view bytes) {
  // libpng refuses a zero side as a bad header; it is a size fault here.
  if (bytes.size() >= 24 && bytes.substr(12, 4) == "IHDR" &&
      (be32(bytes, 16) == 0 || be32(bytes, 20) == 0)) {
    return fail("thumbnail: image too large");
  }
  DecodedImage out;
  std::vector<std::uint8_t> raw;
  int colour_type = 0;
  if (const char* why = png_run(bytes, out, raw, colour_type)) return fail(why);
  switch (colour_type) {
    case PNG_COLOR_TYPE_GRAY: out.rgba = expand_gray(raw); break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: out.rgba = expand_gray_alpha(raw); break;
    case PNG_COLOR_TYPE_RGB: out.rgba = expand_rgb(raw); break;
    case PNG_COLOR_TYPE_RGBA: out.rgba = std::move(raw); break;
    default: return fail("thumbnail: unsupported PNG colours");
  }
  if (out.rgba.size() != std::size_t{out.width} * out.height * 4)
    return fail("thumbnail: unsupported PNG layout");
  return out;
}

tolvey::Result<DecodedImage> decode_jpeg(std::string_view bytes) {
  DecodedImage out;
  if (const char* why = jpeg_run(bytes, out)) return fail(why);
  if (out.width == 0 || out.height == 0 || out.rgba.size() != std::size_t{out.width} * out.height * 4)
    return fail("thumbnail: unsupported JPEG layout");
  return out;
}

std::vector<std::uint8_t> expand_gray(std::span<const std::uint8_t> s) {
  std::vector<std::uint8_t> out;
  out.reserve(s.size() * 4);
  for (std::uint8_t g : s) out.insert(out.end(), {g, g, g, 255});
  return out;
}

std::vector<std::uint8_t> expand_gray_alpha(std::span<const std::uint8_t> s) {
  std::vector<std::uint8_t> out;
  out.reserve(s.size() * 2);
  for (std::size_t i = 0; i + 2 <= s.size(); i += 2) out.insert(out.end(), {s[i], s[i], s[i], s[i + 1]});
  return out;
}

std::vector<std::uint8_t> expand_rgb(std::span<const std::uint8_t> s) {
  std::vector<std::uint8_t> out;
  out.reserve(s.size() / 3 * 4);
  for (std::size_t i = 0; i + 3 <= s.size(); i += 3) out.insert(out.end(), {s[i], s[i + 1], s[i + 2], 255});
  return out;
}

DecodedImage downscale_rgba(DecodedImage in) {
  const double f = std::max(static_cast<double>(in.width) / kThumbnailBoxWidth,
                            static_cast<double>(in.height) / kThumbnailBoxHeight);
  if (!(f > 1)) return in;
  const auto side = [f](std::uint32_t v) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(v / f)));
  };
  DecodedImage out;
  out.width = side(in.width);
  out.height = side(in.height);
  out.rgba.resize(std::size_t{out.width} * out.height * 4);
  const auto span = [](std::uint64_t size, std::uint64_t new_size, std::uint64_t i) {
    const std::uint64_t from = size * i / new_size;
    return std::pair{from, std::max(size * (i + 1) / new_size, from + 1)};
  };
  for (std::uint32_t y = 0; y < out.height; ++y) {
    const auto [y0, y1] = span(in.height, out.height, y);
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const auto [x0, x1] = span(in.width, out.width, x);
      std::uint64_t sum[4] = {0, 0, 0, 0};
      for (std::uint64_t sy = y0; sy < y1; ++sy) {
        const std::uint8_t* row = in.rgba.data() + (sy * in.width + x0) * 4;
        for (std::uint64_t sx = x0; sx < x1; ++sx, row += 4)
          for (int c = 0; c < 4; ++c) sum[c] += row[c];
      }
      const std::uint64_t n = (y1 - y0) * (x1 - x0);
      std::uint8_t* px = out.rgba.data() + (std::size_t{y} * out.width + x) * 4;
      for (int c = 0; c < 4; ++c) px[c] = static_cast<std::uint8_t>(sum[c] / n);
    }
  }
  return out;
}

std::optional<SharedThumbnail> share_thumbnail(std::uint32_t width, std::uint32_t height,
                                               std::vector<std::uint8_t> pixels) {
  if (width == 0 || height == 0 || pixels.size() != std::size_t{width} * height * 4)
    return std::nullopt;
  auto t = std::make_shared<Thumbnail>();
  t->width = width;
  t->height = height;
  t->pixels = std::move(pixels);
  return SharedThumbnail(std::move(t));
}

tolvey::Result<SharedThumbnail> load_thumbnail(std::string_view path) {
  auto bytes = read_limited(path);
  if (!bytes) return std::move(bytes).take_error();
  return decode_thumbnail(*bytes);
}

tolvey::Result<SharedThumbnail> decode_thumbnail(std::string_view b) {
  tolvey::Result<DecodedImage> image = fail("thumbnail: not a PNG or JPEG");
  if (b.size() >= 8 && b.substr(0, 8) == "\x89PNG\r\n\x1A\n") {
    image = decode_png(b);
  } else if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") {
    image = decode_jpeg(b);
  }
  if (!image) return std::move(image).take_error();
  DecodedImage small = downscale_rgba(std::move(*image));
  auto shared = share_thumbnail(small.width, small.height, std::move(small.rgba));
  if (!shared) return fail("thumbnail: empty image");
  return *shared;
}

}  // namespace cardwick
