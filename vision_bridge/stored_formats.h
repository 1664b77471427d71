#pragma once
// The formats table: one rendered line of text stored in every container and every TIFF and BMP
// layout that the library keeps (bilevel, grey, palette and true-colour samples at 8 and 16
// bits, with and without alpha, every usual compression). Alpha carries the text (black ink,
// transparent paper), so a reader that drops it sees a black page. The recognition tests read
// each to its text; the picture decoder's tests read each to its pixels.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quorin::vision_bridge::testing {

// The rendered text as 8-bit grey values, row by row.
struct Grey {
  int width = 0, height = 0;
  std::vector<uint8_t> values;
  uint8_t at(int x, int y) const { return values[size_t(y) * width + x]; }
};

Grey rendered_text(const std::filesystem::path& dir, const std::string& text);

enum class TiffKind { kBilevel, kGrey, kGreyAlpha, kPalette4, kPalette8, kRgb, kRgba };

struct TiffCase {
  TiffKind kind;
  int bits;
  uint16_t compression;
};

void write_tiff(const std::filesystem::path& path, const Grey& image, const TiffCase& c);

enum class BmpKind { kPalette, kRgb555, kRgb565, kArgb1555, kArgb4444, kRgb24, kXrgb32, kArgb32 };

struct BmpCase {
  BmpKind kind;
  int bits;
  bool top_down = false;
};

std::vector<uint8_t> bmp_of(const Grey& image, const BmpCase& c);

struct NamedTiff {
  const char* name;
  TiffCase layout;
};
struct NamedBmp {
  const char* name;
  BmpCase layout;
};
// Every common layout; each TIFF one is stored with no, LZW and Deflate compression.
const std::vector<NamedTiff>& tiff_layouts();
const std::vector<uint16_t>& tiff_compressions();
const std::vector<NamedBmp>& bmp_layouts();

// One stored file of the table.
struct StoredFile {
  std::string name;  // "tiff grey+alpha 8, compression 5"
  std::filesystem::path path;
};

// The image written in every container (PNG, JPEG, GIF, TIFF, WebP, BMP, and HEIC where an
// encoder is present) and in every TIFF and BMP layout, as files in `dir`.
std::vector<StoredFile> write_stored_formats(const std::filesystem::path& dir, const Grey& image);

}  // namespace quorin::vision_bridge::testing
