#include "cards/protocol/thumbnail.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include <jpeglib.h>
#include <png.h>

#include "common/fileio.h"

namespace cardwick {
namespace {

namespace fs = std::filesystem;

class ThumbnailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/cardwick-thumb-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string file(const std::string& name, std::string_view bytes) {
    const std::string path = (dir / name).string();
    EXPECT_TRUE(tolvey::write_file_whole(path, bytes).ok());
    return path;
  }

  // Writes a PNG; `row` fills one row of samples, `extra` adds chunks.
  std::string png(const std::string& name, png_uint_32 w, png_uint_32 h, int colour, int depth,
                  std::function<void(png_uint_32 y, std::vector<png_byte>& row)> row,
                  std::function<void(png_structp, png_infop)> extra = {}) {
    const std::string path = (dir / name).string();
    FILE* f = std::fopen(path.c_str(), "wb");
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    png_init_io(p, f);
    png_set_IHDR(p, info, w, h, depth, colour, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (extra) extra(p, info);
    png_write_info(p, info);
    std::vector<png_byte> buf(png_get_rowbytes(p, info));
    for (png_uint_32 y = 0; y < h; ++y) {
      row(y, buf);
      png_write_row(p, buf.data());
    }
    png_write_end(p, nullptr);
    png_destroy_write_struct(&p, &info);
    std::fclose(f);
    return path;
  }

  std::string rgb_png(const std::string& name, png_uint_32 w, png_uint_32 h) {
    return png(name, w, h, PNG_COLOR_TYPE_RGB, 8, [](png_uint_32, std::vector<png_byte>& r) {
      for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<png_byte>(i % 3 == 0 ? 200 : 10);
    });
  }

  std::string jpeg(const std::string& name, int w, int h) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(w * 3);
    for (int x = 0; x < w; ++x) row[x * 3] = 250, row[x * 3 + 1] = 0, row[x * 3 + 2] = 0;
    while (c.next_scanline < c.image_height) {
      JSAMPROW r = row.data();
      jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string bytes(reinterpret_cast<char*>(out), size);
    std::free(out);
    return file(name, bytes);
  }

  fs::path dir;
};

std::string error_of(std::string_view path) {
  auto r = load_thumbnail(path);
  return r.ok() ? "ok" : r.error();
}

TEST_F(ThumbnailTest, FileChecks) {
  EXPECT_EQ(error_of((dir / "missing.png").string()), "thumbnail: can't open the file");
  fs::create_directory(dir / "dir.png");
  EXPECT_EQ(error_of((dir / "dir.png").string()), "thumbnail: not a regular file");
  ASSERT_EQ(mkfifo((dir / "fifo.png").c_str(), 0600), 0);
  EXPECT_EQ(error_of((dir / "fifo.png").string()), "thumbnail: not a regular file");
  EXPECT_EQ(error_of(file("exact", std::string(16 * 1024 * 1024, 'x'))), "thumbnail: not a PNG or JPEG");
  EXPECT_EQ(error_of(file("big", std::string(16 * 1024 * 1024 + 1, 'x'))), "thumbnail: file too large");
  EXPECT_EQ(error_of(file("two", "\xFF\xD8")), "thumbnail: not a PNG or JPEG");
  EXPECT_EQ(error_of(file("three", "\xFF\xD8\xFF")), "thumbnail: not a readable JPEG");
  const std::string ok = rgb_png("ok.png", 4, 4);
  EXPECT_EQ(error_of(ok + std::string("\0.png", 5)), "thumbnail: can't open the file");
  // A symbolic link is followed to the file it names.
  fs::create_symlink(ok, dir / "link.png");
  EXPECT_EQ(error_of((dir / "link.png").string()), "ok");
  fs::create_symlink(dir / "dir.png", dir / "dirlink.png");
  EXPECT_EQ(error_of((dir / "dirlink.png").string()), "thumbnail: not a regular file");
}

TEST_F(ThumbnailTest, PngDamageAndSizes) {
  const auto jpeg_bytes = tolvey::read_file(jpeg("a.jpg", 8, 8));
  EXPECT_EQ(error_of(file("fake.png", std::string("\x89PNG\r\n\x1A\n", 8) + *jpeg_bytes)),
            "thumbnail: not a readable PNG");
  auto truncated = *tolvey::read_file(rgb_png("t.png", 64, 64));
  truncated.resize(truncated.size() / 2);
  EXPECT_EQ(error_of(file("trunc.png", truncated)), "thumbnail: not a readable PNG");
  EXPECT_EQ(error_of(rgb_png("wide.png", 4097, 10)), "thumbnail: image too large");
  auto zero = *tolvey::read_file(rgb_png("z.png", 5, 5));
  zero[16] = zero[17] = zero[18] = zero[19] = 0;  // width 0
  EXPECT_EQ(error_of(file("zero.png", zero)), "thumbnail: image too large");

  auto huge = load_thumbnail(png("huge.png", 4096, 4096, PNG_COLOR_TYPE_GRAY, 8,
                                 [](png_uint_32, std::vector<png_byte>& r) { std::fill(r.begin(), r.end(), 7); }));
  ASSERT_TRUE(huge.ok()) << huge.error();
  EXPECT_EQ((*huge)->width, 480u);
  EXPECT_EQ((*huge)->height, 480u);
  EXPECT_EQ((*huge)->pixels[0], 7);

  const struct {
    png_uint_32 w, h, want_w, want_h;
  } sizes[] = {{2000, 100, 1144, 57}, {1144, 480, 1144, 480}, {300, 200, 300, 200}, {4096, 1, 1144, 1}};
  for (const auto& s : sizes) {
    auto t = load_thumbnail(rgb_png("s.png", s.w, s.h));
    ASSERT_TRUE(t.ok()) << t.error();
    EXPECT_EQ((*t)->width, s.want_w) << s.w;
    EXPECT_EQ((*t)->height, s.want_h) << s.h;
    EXPECT_EQ((*t)->pixels.size(), std::size_t{s.want_w} * s.want_h * 4);
  }
}

TEST_F(ThumbnailTest, PngColourTypesBecomeRgba) {
  // Grey with a transparency chunk keeps its transparency.
  auto grey = load_thumbnail(png("g.png", 2, 1, PNG_COLOR_TYPE_GRAY, 8,
                                 [](png_uint_32, std::vector<png_byte>& r) { r = {9, 50}; },
                                 [](png_structp p, png_infop i) {
                                   png_color_16 t{};
                                   t.gray = 9;
                                   png_set_tRNS(p, i, nullptr, 0, &t);
                                 }));
  ASSERT_TRUE(grey.ok()) << grey.error();
  EXPECT_EQ((*grey)->pixels, (std::vector<std::uint8_t>{9, 9, 9, 0, 50, 50, 50, 255}));

  auto palette = load_thumbnail(png("p.png", 2, 1, PNG_COLOR_TYPE_PALETTE, 8,
                                    [](png_uint_32, std::vector<png_byte>& r) { r = {1, 0}; },
                                    [](png_structp p, png_infop i) {
                                      png_color colours[2] = {{1, 2, 3}, {4, 5, 6}};
                                      png_set_PLTE(p, i, colours, 2);
                                    }));
  ASSERT_TRUE(palette.ok()) << palette.error();
  EXPECT_EQ((*palette)->pixels, (std::vector<std::uint8_t>{4, 5, 6, 255, 1, 2, 3, 255}));

  auto deep = load_thumbnail(png("d.png", 1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 16,
                                 [](png_uint_32, std::vector<png_byte>& r) {
                                   r = {0x12, 0x34, 0xAB, 0xCD, 0xFF, 0xFF, 0x80, 0x00};
                                 }));
  ASSERT_TRUE(deep.ok()) << deep.error();
  EXPECT_EQ((*deep)->pixels, (std::vector<std::uint8_t>{0x12, 0xAB, 0xFF, 0x80}));

  auto ga = load_thumbnail(png("ga.png", 1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8,
                               [](png_uint_32, std::vector<png_byte>& r) { r = {30, 40}; }));
  ASSERT_TRUE(ga.ok());
  EXPECT_EQ((*ga)->pixels, (std::vector<std::uint8_t>{30, 30, 30, 40}));
}

TEST_F(ThumbnailTest, Jpeg) {
  auto t = load_thumbnail(jpeg("a.jpg", 40, 30));
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ((*t)->width, 40u);
  EXPECT_EQ((*t)->height, 30u);
  EXPECT_GT((*t)->pixels[0], 200);
  EXPECT_LT((*t)->pixels[1], 40);
  EXPECT_EQ((*t)->pixels[3], 255);
  EXPECT_EQ(error_of(jpeg("b.jpg", 4097, 8)), "thumbnail: not a readable JPEG");
}

TEST(Downscale, BoxFilterAveragesAndDropsTheRemainder) {
  DecodedImage in{2288, 2, std::vector<std::uint8_t>(2288 * 2 * 4)};
  // The first 2x2 box: red 0, 1, 2, 4 (sum 7, average 1 remainder 3).
  in.rgba[0] = 0, in.rgba[4] = 1, in.rgba[2288 * 4] = 2, in.rgba[2288 * 4 + 4] = 4;
  in.rgba[3] = 255, in.rgba[7] = 255, in.rgba[2288 * 4 + 3] = 0, in.rgba[2288 * 4 + 7] = 0;
  const DecodedImage out = downscale_rgba(in);
  EXPECT_EQ(out.width, 1144u);
  EXPECT_EQ(out.height, 1u);
  EXPECT_EQ(out.rgba[0], 1);
  EXPECT_EQ(out.rgba[3], 127);
  EXPECT_FALSE(share_thumbnail(2, 2, std::vector<std::uint8_t>(15)));
  EXPECT_FALSE(share_thumbnail(0, 2, {}));
  EXPECT_EQ(expand_rgb(std::vector<std::uint8_t>{1, 2, 3, 4}), (std::vector<std::uint8_t>{1, 2, 3, 255}));
}

}  // namespace
}  // namespace cardwick
