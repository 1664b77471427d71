/*
 * Builds a table of test files that store one 8-bit grey image in many on-disk forms. Standard
 * containers go through Leptonica or the HEIC encoder, while every TIFF and BMP layout is written
 * byte by byte: libtiff scanlines for TIFF, a hand-built header and pixel rows for BMP.
 * tiff_samples and masks_of turn one grey value into the samples or bit fields that a layout
 * stores. write_stored_formats walks the fixed layout lists in order and returns a named path for
 * each file.
 */
#include "stored_formats.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <tiffio.h>

#include <array>
#include <cstring>

#include "test_images.h"

namespace quorin::vision_bridge::testing {
namespace {

// The samples of one pixel as whole values of `bits` bits.
std::vector<uint32_t> tiff_samples(TiffKind kind, int bits, uint8_t grey) {
  // Largest value a sample of `bits` bits holds; grey is scaled onto 0..full, so with 16 bits,
  // grey 255 gives 65535 and grey 128 gives 128 * 65535 / 255 = 32896.
  const uint32_t full = (1u << bits) - 1;
  const uint32_t scaled = grey * full / 255;
  // Ink is the inverse of the scaled grey, so white paper gets alpha 0 and black text full alpha.
  const uint32_t ink = full - scaled;  // alpha: opaque where the text is dark
  switch (kind) {
    case TiffKind::kBilevel:
      // Paper at or above mid-grey becomes 1, which is white under the min-is-black photometric
      // chosen in write_tiff.
      return {grey >= 128 ? 1u : 0u};
    case TiffKind::kGrey:
      return {scaled};
    case TiffKind::kGreyAlpha:
      return {0, ink};
    case TiffKind::kPalette4:
      // The top four bits index a 16-entry grey ramp, e.g. grey 200 gives index 12.
      return {uint32_t{grey} >> 4};
    case TiffKind::kPalette8:
      return {grey};
    case TiffKind::kRgb:
      return {scaled, scaled, scaled};
    case TiffKind::kRgba:
      return {0, 0, 0, ink};
  }
  // Reached only for a value outside the enum; the empty result then writes no samples.
  return {};
}

// Little-endian writers, the byte order every BMP field uses.
void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

// Red, green, blue and alpha masks of the bit-field layouts.
std::array<uint32_t, 4> masks_of(BmpKind kind) {
  // Only the bit-field layouts use these masks; kXrgb32 is not one of them, so the default serves
  // kArgb32 with one byte per channel.
  switch (kind) {
    case BmpKind::kRgb565:
      return {0xf800, 0x07e0, 0x001f, 0};
    case BmpKind::kArgb1555:
      return {0x7c00, 0x03e0, 0x001f, 0x8000};
    case BmpKind::kArgb4444:
      return {0x0f00, 0x00f0, 0x000f, 0xf000};
    default:
      return {0xff0000, 0xff00, 0xff, 0xff000000};
  }
}

}  // namespace

// Renders the text at 600 x 60, reduces it to 8 bits per pixel, and copies it row by row in the
// same order Grey::at reads.
Grey rendered_text(const std::filesystem::path& dir, const std::string& text) {
  const auto png = render_png(dir / "source.png", text, 600, 60);
  Pix* pix = pixRead(png.c_str());
  Pix* grey = pixConvertTo8(pix, 0);
  Grey out{pixGetWidth(grey), pixGetHeight(grey), {}};
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      l_uint32 value = 0;
      pixGetPixel(grey, x, y, &value);
      out.values.push_back(static_cast<uint8_t>(value));
    }
  }
  pixDestroy(&grey);
  pixDestroy(&pix);
  return out;
}




void write_tiff(const std::filesystem::path& path, const Grey& image, const TiffCase& c) {
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(tiff, nullptr);
  const bool palette = c.kind == TiffKind::kPalette4 || c.kind == TiffKind::kPalette8;
  // The sample count depends only on the kind, so any grey value works here.
  const int samples = int(tiff_samples(c.kind, c.bits, 0).size());
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, c.bits);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, c.compression);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
  // A resolution no int holds is no resolution, not a failure.
  TIFFSetField(tiff, TIFFTAG_XRESOLUTION, c.bits == 16 ? 1e30f : 96.0f);
  TIFFSetField(tiff, TIFFTAG_YRESOLUTION, c.bits == 16 ? 1e30f : 96.0f);
  // Palette kinds use the colour map; three or more samples are RGB; one or two samples are grey
  // with black at zero.
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
               palette        ? PHOTOMETRIC_PALETTE
               : samples >= 3 ? PHOTOMETRIC_RGB
                              : PHOTOMETRIC_MINISBLACK);
  // The second or fourth sample is marked as unassociated alpha, so readers know it carries the
  // text.
  if (samples == 2 || samples == 4) {
    const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  // One 16-bit entry per possible index; for palette 4 the 16 entries run from 0 in steps of 65535
  // / 15 = 4369, a plain grey ramp shared by red, green and blue.
  std::vector<uint16_t> map(size_t{1} << c.bits);
  if (palette) {
    for (size_t i = 0; i < map.size(); ++i) map[i] = uint16_t(i * 65535 / (map.size() - 1));
    TIFFSetField(tiff, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
  }
  // Asked for only after every field is set, because libtiff derives the scanline size from width,
  // bits and samples.
  std::vector<uint8_t> row(TIFFScanlineSize(tiff));
  for (int y = 0; y < image.height; ++y) {
    std::fill(row.begin(), row.end(), 0);
    // Bit cursor across the row; samples below 16 bits are packed most significant bit first, e.g.
    // a 4-bit 0xA at bit 4 sets 0x08 and 0x02 in row[0].
    size_t bit = 0;
    for (int x = 0; x < image.width; ++x) {
      for (uint32_t value : tiff_samples(c.kind, c.bits, image.at(x, y))) {
        if (c.bits == 16) {
          const auto sample = static_cast<uint16_t>(value);
          std::memcpy(row.data() + bit / 8, &sample, 2);  // native order, as libtiff expects
        } else {
          // Each bit advances the cursor, and the continue skips the 16-bit step below.
          for (int b = c.bits - 1; b >= 0; --b, ++bit) {
            if ((value >> b) & 1) row[bit / 8] |= uint8_t(0x80 >> (bit % 8));
          }
          continue;
        }
        bit += 16;
      }
    }
    // Rows go out in order, as compressed strips need; libtiff returns 1 for each written
    // scanline.
    ASSERT_EQ(TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0), 1);
  }
  TIFFClose(tiff);
}




// Builds the complete BMP file in memory: the 14-byte file header, a 40-byte or 124-byte info
// header, an optional grey palette, then padded pixel rows.
std::vector<uint8_t> bmp_of(const Grey& image, const BmpCase& c) {
  const bool masks = c.kind == BmpKind::kRgb565 || c.kind == BmpKind::kArgb1555 ||
                     c.kind == BmpKind::kArgb4444 || c.kind == BmpKind::kArgb32;
  const uint32_t info_size = masks ? 124 : 40;  // BITMAPV5HEADER where masks are given, as GIMP
  const uint32_t colours = c.kind == BmpKind::kPalette ? 1u << c.bits : 0;
  // Rows are padded to whole 4-byte words, e.g. width 601 at 24 bits gives 14424 bits, (14424 +
  // 31) / 32 * 4 = 1804 bytes, one byte of padding.
  const uint32_t row_bytes = (uint32_t(image.width) * c.bits + 31) / 32 * 4;
  // Pixel data starts after both headers and the 4-byte palette entries.
  const uint32_t offset = 14 + info_size + 4 * colours;
  std::vector<uint8_t> out;
  out.push_back('B');
  out.push_back('M');
  put32(out, offset + row_bytes * image.height);
  put32(out, 0);
  put32(out, offset);
  put32(out, info_size);
  put32(out, uint32_t(image.width));
  // A negative height marks rows stored top to bottom.
  put32(out, uint32_t(c.top_down ? -image.height : image.height));
  put16(out, 1);
  put16(out, uint32_t(c.bits));
  put32(out, masks ? 3 : 0);  // BI_BITFIELDS or BI_RGB
  put32(out, row_bytes * image.height);
  // Horizontal and vertical resolution fields, given in pixels per metre.
  put32(out, 2835);
  put32(out, 2835);
  put32(out, colours);
  put32(out, 0);
  if (masks) {
    for (uint32_t mask : masks_of(c.kind)) put32(out, mask);
    put32(out, 0x73524742);   // 'sRGB'
    // Pads the header to its full 124 bytes after the four masks and the colour-space word.
    out.resize(14 + 124, 0);  // the rest of the header: no colour space or profile
  }
  // A grey ramp stored as blue, green, red, zero bytes; for 1 bit the two entries are 0 and 255.
  // Non-palette kinds have zero colours, so the loop never divides by zero.
  for (uint32_t i = 0; i < colours; ++i) {
    const uint8_t v = uint8_t(i * 255 / (colours - 1));
    put32(out, uint32_t{v} << 16 | uint32_t{v} << 8 | v);
  }
  for (int row = 0; row < image.height; ++row) {
    // Bottom-up files store the image's last row first.
    const int y = c.top_down ? row : image.height - 1 - row;
    std::vector<uint8_t> line(row_bytes, 0);
    for (int x = 0; x < image.width; ++x) {
      const uint32_t v = image.at(x, y), ink = 255 - v;
      uint32_t pixel = 0;
      switch (c.kind) {
        case BmpKind::kPalette:
          // Scales grey to an index, e.g. grey 200 at 4 bits gives 200 * 15 / 255 = 11.
          pixel = v * ((1u << c.bits) - 1) / 255;
          break;
        case BmpKind::kRgb555:
          pixel = (v >> 3) << 10 | (v >> 3) << 5 | (v >> 3);
          break;
        case BmpKind::kRgb565:
          // Green keeps six bits, so it drops only two low bits of grey.
          pixel = (v >> 3) << 11 | (v >> 2) << 5 | (v >> 3);
          break;
        case BmpKind::kArgb1555:
          pixel = ink >= 128 ? 0x8000 : 0;  // black ink, transparent paper
          break;
        case BmpKind::kArgb4444:
          // Only the alpha nibble is set; the colour stays black.
          pixel = (ink >> 4) << 12;
          break;
        case BmpKind::kRgb24:
          pixel = v << 16 | v << 8 | v;
          break;
        case BmpKind::kXrgb32:
          pixel = v << 16 | v << 8 | v;  // the unused byte stays 0: not an alpha
          break;
        case BmpKind::kArgb32:
          pixel = ink << 24;
          break;
      }
      const size_t bit = size_t(x) * c.bits;
      if (c.bits < 8) {
        // Sub-byte pixels are packed from the high bit, e.g. 1-bit pixel x = 3 shifts by 8 - 1 - 3
        // = 4, giving 0x10.
        line[bit / 8] |= uint8_t(pixel << (8 - c.bits - bit % 8));
      } else {
        // Wider pixels are stored low byte first.
        for (int i = 0; i < c.bits / 8; ++i) line[bit / 8 + i] = uint8_t(pixel >> (8 * i));
      }
    }
    out.insert(out.end(), line.begin(), line.end());
  }
  return out;
}

const std::vector<NamedTiff>& tiff_layouts() {
  static const std::vector<NamedTiff> layouts = {
      {"bilevel", {TiffKind::kBilevel, 1, 0}},
      {"grey 8", {TiffKind::kGrey, 8, 0}},
      {"grey 16", {TiffKind::kGrey, 16, 0}},
      {"grey+alpha 8", {TiffKind::kGreyAlpha, 8, 0}},
      {"grey+alpha 16", {TiffKind::kGreyAlpha, 16, 0}},
      {"palette 4", {TiffKind::kPalette4, 4, 0}},
      {"palette 8", {TiffKind::kPalette8, 8, 0}},
      {"rgb 8", {TiffKind::kRgb, 8, 0}},
      {"rgb 16", {TiffKind::kRgb, 16, 0}},
      {"rgba 8", {TiffKind::kRgba, 8, 0}},
      {"rgba 16", {TiffKind::kRgba, 16, 0}},
  };
  return layouts;
}

const std::vector<uint16_t>& tiff_compressions() {
  static const std::vector<uint16_t> compressions = {COMPRESSION_NONE, COMPRESSION_LZW,
                                                     COMPRESSION_ADOBE_DEFLATE};
  return compressions;
}

const std::vector<NamedBmp>& bmp_layouts() {
  static const std::vector<NamedBmp> layouts = {
      {"palette 1", {BmpKind::kPalette, 1}},
      {"palette 4", {BmpKind::kPalette, 4}},
      {"palette 8", {BmpKind::kPalette, 8}},
      {"rgb 555", {BmpKind::kRgb555, 16}},
      {"rgb 565", {BmpKind::kRgb565, 16}},
      {"argb 1555", {BmpKind::kArgb1555, 16}},
      {"argb 4444", {BmpKind::kArgb4444, 16}},
      {"rgb 24", {BmpKind::kRgb24, 24}},
      {"rgb 24 top-down", {BmpKind::kRgb24, 24, true}},
      {"xrgb 32", {BmpKind::kXrgb32, 32}},
      {"argb 32", {BmpKind::kArgb32, 32}},
  };
  return layouts;
}

// Writes the PNG first, because every container encoding and the HEIC file are made from it.
std::vector<StoredFile> write_stored_formats(const std::filesystem::path& dir, const Grey& image) {
  std::vector<StoredFile> files;
  const auto png = dir / "stored.png";
  Pix* pix = pixCreate(image.width, image.height, 8);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) pixSetPixel(pix, x, y, image.at(x, y));
  }
  EXPECT_EQ(pixWrite(png.c_str(), pix, IFF_PNG), 0);
  pixDestroy(&pix);
  files.push_back({"png", png});
  const std::vector<std::pair<const char*, int>> containers = {
      {"jpg", IFF_JFIF_JPEG}, {"gif", IFF_GIF}, {"tiff", IFF_TIFF_ZIP},
      {"webp", IFF_WEBP},     {"bmp", IFF_BMP}};
  for (const auto& [extension, format] : containers) {
    const auto path = dir / (std::string("stored.") + extension);
    write_bytes(path, encode_as(png, format));
    files.push_back({extension, path});
  }
  if (auto heic = heic_of(png); !heic.empty()) {
    write_bytes(dir / "stored.heic", heic);
    files.push_back({"heic", dir / "stored.heic"});
  }
  // One counter across TIFF and BMP gives each layout file a distinct name: 11 TIFF layouts times
  // 3 compressions use 0 to 32, and the BMPs continue from 33.
  int n = 0;
  for (const auto& [name, layout] : tiff_layouts()) {
    for (uint16_t compression : tiff_compressions()) {
      TiffCase c = layout;
      c.compression = compression;
      const auto path = dir / ("layout-" + std::to_string(n++) + ".tiff");
      write_tiff(path, image, c);
      files.push_back({std::string("tiff ") + name + ", compression " + std::to_string(compression),
                       path});
    }
  }
  for (const auto& [name, layout] : bmp_layouts()) {
    const auto path = dir / ("layout-" + std::to_string(n++) + ".bmp");
    const std::vector<uint8_t> bytes = bmp_of(image, layout);
    write_bytes(path, std::vector<unsigned char>(bytes.begin(), bytes.end()));
    files.push_back({std::string("bmp ") + name, path});
  }
  return files;
}

}  // namespace quorin::vision_bridge::testing
