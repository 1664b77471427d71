#pragma once
// Test helper: PNG files of an exact kind (grey, palette, 16-bit, with alpha) written with libpng,
// so the decoder's conversions can be checked pixel by pixel.

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quorin::test_support {

struct PngSpec {
  int width = 1;
  int height = 1;
  int color_type = PNG_COLOR_TYPE_RGBA;
  int bit_depth = 8;
  std::vector<uint8_t> rows;           // packed rows as libpng takes them
  std::vector<png_color> palette;      // for PNG_COLOR_TYPE_PALETTE
  std::vector<uint8_t> palette_alpha;  // tRNS entries of the palette
};

inline bool write_png(const std::string& path, const PngSpec& spec) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, spec.width, spec.height, spec.bit_depth, spec.color_type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!spec.palette.empty()) {
    png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
  }
  if (!spec.palette_alpha.empty()) {
    png_set_tRNS(png, info, spec.palette_alpha.data(), static_cast<int>(spec.palette_alpha.size()),
                 nullptr);
  }
  png_write_info(png, info);
  const size_t row_bytes = png_get_rowbytes(png, info);
  for (int y = 0; y < spec.height; ++y) {
    png_write_row(png, spec.rows.data() + row_bytes * y);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}

// An opaque RGBA PNG whose pixel (x, y) is (x * 7, y * 11, (x + y) * 3, 255) modulo 256.
inline PngSpec gradient_png(int width, int height) {
  PngSpec spec{width, height, PNG_COLOR_TYPE_RGBA, 8, {}, {}, {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      spec.rows.push_back(static_cast<uint8_t>(x * 7));
      spec.rows.push_back(static_cast<uint8_t>(y * 11));
      spec.rows.push_back(static_cast<uint8_t>((x + y) * 3));
      spec.rows.push_back(255);
    }
  }
  return spec;
}

}  // namespace quorin::test_support
