// Every common TIFF and BMP variant of the formats table (stored_formats.h), written from one
// rendered line of text, is read to that text.

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <tiffio.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "stored_formats.h"
#include "test_images.h"
#include "vision_bridge.h"

namespace {

using quorin::test_support::TempDir;
using namespace quorin::vision_bridge::testing;

constexpr char kText[] = "Quarterly report draft";

// Folds one recognition call into a single string: the error code and message, the lone line's
// text, or a line count when there is not exactly one line, so each test needs only one EXPECT_EQ
// on it.
std::string read_text(const std::filesystem::path& path) {
  VNRecognizedTextRaw* array = nullptr;
  int64_t count = 0;
  char* message = nullptr;
  const int32_t code = vn_recognize_text_in_path(path.c_str(), 0, false, &array, &count, &message);
  // For example, two recognised lines give "lines: 2", and a load failure with message M gives
  // "error -2: M".
  std::string text = code != 0 ? "error " + std::to_string(code) + ": " + (message ? message : "")
                     : count == 1 && array[0].text ? array[0].text
                                                   : "lines: " + std::to_string(count);
  // Both releases run on every path because each ignores NULL, which is what the failure path
  // leaves.
  vn_recognized_text_free(array, count);
  vn_string_free(message);
  return text;
}

TEST(ImageVariants, EveryCommonTiffLayoutAndCompressionIsRead) {
  TempDir dir;
  const Grey image = rendered_text(dir.path(), kText);
  for (const auto& [name, layout] : tiff_layouts()) {
    for (uint16_t compression : tiff_compressions()) {
      // On a failed check, the trace names the layout and compression under test.
      SCOPED_TRACE(::testing::Message() << name << ", compression " << compression);
      TiffCase c = layout;
      c.compression = compression;
      // The name carries only the compression, so each layout writes again to the paths of the
      // layout before it.
      const auto path = dir / (std::string("variant-") + std::to_string(compression) + ".tiff");
      write_tiff(path, image, c);
      EXPECT_EQ(read_text(path), kText);
    }
  }
}

TEST(ImageVariants, EveryCommonBmpLayoutIsRead) {
  TempDir dir;
  const Grey image = rendered_text(dir.path(), kText);
  for (const auto& [name, layout] : bmp_layouts()) {
    SCOPED_TRACE(name);
    // Every layout is written to this same path, one after another.
    const auto path = dir / "variant.bmp";
    const std::vector<uint8_t> bytes = bmp_of(image, layout);
    write_bytes(path, std::vector<unsigned char>(bytes.begin(), bytes.end()));
    EXPECT_EQ(read_text(path), kText);
  }
}

TEST(ImageVariants, HeadersClaimingHugeImagesOrHeadersAreRefused) {
  TempDir dir;
  // A BMP header that claims to be 2 GiB long, or a palette of 4 Gi colours: the decoder would
  // allocate that much before it reads them.
  const Grey small{4, 4, std::vector<uint8_t>(16, 255)};
  std::vector<uint8_t> long_header = bmp_of(small, {BmpKind::kRgb24, 24});
  // Offset 17 is the high byte of the little-endian header-size field that begins at offset 14.
  long_header[17] = 0x80;
  std::vector<uint8_t> huge_palette = bmp_of(small, {BmpKind::kPalette, 4});
  // Offsets 46 to 49 hold the palette colour count of the info header, set here to its largest
  // value.
  for (int i = 46; i < 50; ++i) huge_palette[i] = 0xff;
  for (const auto& [name, bytes] :
       {std::pair{"long-header.bmp", long_header}, std::pair{"huge-palette.bmp", huge_palette}}) {
    write_bytes(dir / name, std::vector<unsigned char>(bytes.begin(), bytes.end()));
    // Both files must fail as unloadable images, with the path in the message.
    EXPECT_EQ(read_text(dir / name), "error -2: could not load image at " + (dir / name).string());
  }
  TIFF* tiff = TIFFOpen((dir / "huge.tiff").c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  // The file declares 30000 x 30000 one-byte pixels (900,000,000 bytes decoded), but only row 0 is
  // written, so the file itself stays small.
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 30000);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 30000);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 1);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  std::vector<uint8_t> row(30000, 255);
  TIFFWriteScanline(tiff, row.data(), 0, 0);
  TIFFClose(tiff);
  EXPECT_EQ(read_text(dir / "huge.tiff"),
            "error -2: could not load image at " + (dir / "huge.tiff").string());
}

}  // namespace
