// TIFF through libtiff's RGBA interface, which reads every sample layout a TIFF may have
// (bilevel, grey and palette of any depth, RGB, with or without alpha, 8 or 16 bits a sample)
// and every compression libtiff was built with.

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/image_limits.h"
#include "image_decoding/format_decoders.h"

namespace quorin::image_decoding {
namespace {

// The file in memory as libtiff's client I/O sees it.
struct MemoryFile {
  std::span<const uint8_t> data;
  toff_t at = 0;
};

tmsize_t read_bytes(thandle_t handle, void* buffer, tmsize_t size) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (size < 0 || file->at >= file->data.size()) return 0;
  const size_t count = std::min<size_t>(static_cast<size_t>(size), file->data.size() - file->at);
  std::memcpy(buffer, file->data.data() + file->at, count);
  file->at += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t write_nothing(thandle_t, void*, tmsize_t) { return 0; }

toff_t seek_to(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(handle);
  const toff_t base = whence == SEEK_CUR ? file->at : whence == SEEK_END ? file->data.size() : 0;
  if (offset > ~toff_t{0} - base) return static_cast<toff_t>(-1);
  file->at = base + offset;
  return file->at;
}

int close_nothing(thandle_t) { return 0; }
toff_t size_of(thandle_t handle) { return static_cast<MemoryFile*>(handle)->data.size(); }
int map_nothing(thandle_t, void**, toff_t*) { return 0; }
void unmap_nothing(thandle_t, void*, toff_t) {}

// libtiff's messages would go to the program's standard error.
int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffClose {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
struct OptionsFree {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// libtiff's RGBA interface reads 16-bit grey with alpha as if it had no alpha; such strips are
// read here, scanline by scanline: for text blended over white into 8-bit grey, as the interface
// blends the rest, for a picture as grey colour with its alpha.
// Nothing: not such a file; nullptr: such a file, but unreadable.
std::optional<PixPtr> decode_grey_alpha_16(TIFF* tiff, uint32_t width, uint32_t height,
                                           DecodedFor use) {
  uint16_t bits = 0, samples = 0, photometric = 0, planar = PLANARCONFIG_CONTIG, extra_count = 0;
  uint16_t* extra = nullptr;
  if (TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits) != 1 || bits != 16 ||
      TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples) != 1 || samples != 2 ||
      TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) != 1 ||
      (photometric != PHOTOMETRIC_MINISBLACK && photometric != PHOTOMETRIC_MINISWHITE) ||
      TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) != 1 ||
      extra_count != 1) {
    return std::nullopt;
  }
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  if (TIFFIsTiled(tiff) || planar != PLANARCONFIG_CONTIG ||
      TIFFScanlineSize64(tiff) < uint64_t{width} * 4) {
    return PixPtr();
  }
  const bool premultiplied = extra[0] == EXTRASAMPLE_ASSOCALPHA;
  const bool picture = use == DecodedFor::kPicture;
  PixPtr pix(pixCreate(static_cast<l_int32>(width), static_cast<l_int32>(height), picture ? 32 : 8));
  if (!pix) return PixPtr();
  if (picture) pixSetSpp(pix.get(), 4);
  std::vector<uint16_t> row(static_cast<size_t>(TIFFScanlineSize64(tiff) + 1) / 2);
  for (uint32_t y = 0; y < height; ++y) {
    if (TIFFReadScanline(tiff, row.data(), y, 0) != 1) return PixPtr();
    l_uint32* line = pixGetData(pix.get()) + static_cast<ptrdiff_t>(y) * pixGetWpl(pix.get());
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t grey = row[2 * x] >> 8;
      const uint32_t alpha = row[2 * x + 1] >> 8;
      if (photometric == PHOTOMETRIC_MINISWHITE) grey = 255 - grey;
      if (picture) {
        if (premultiplied) grey = alpha == 0 ? 0 : std::min<uint32_t>(255, grey * 255 / alpha);
        line[x] = grey << 24 | grey << 16 | grey << 8 | alpha;
        continue;
      }
      const uint32_t covered = premultiplied ? std::min<uint32_t>(grey, alpha) : grey * alpha / 255;
      SET_DATA_BYTE(line, x, covered + 255 - alpha);
    }
  }
  return pix;
}

// A resolution tag as whole pixels per inch; 0 (unknown) for what no file means: negative, not a
// number, or beyond any int.
l_int32 pixels_per_inch(l_float32 value, l_float32 per_inch) {
  const double inch = static_cast<double>(value) * per_inch + 0.5;
  return inch >= 1 && inch < 1e6 ? static_cast<l_int32>(inch) : 0;
}

}  // namespace

PixPtr decode_tiff(std::span<const uint8_t> data, DecodedFor use) {
  MemoryFile file{data};
  std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return nullptr;
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quiet, nullptr);
  // No single buffer beyond what the largest allowed image needs.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(kMaxDecodedPixels) * 8);
  std::unique_ptr<TIFF, TiffClose> tiff(
      TIFFClientOpenExt("memory", "rm", &file, read_bytes, write_nothing, seek_to, close_nothing,
                        size_of, map_nothing, unmap_nothing, options.get()));
  if (!tiff) return nullptr;
  uint32_t width = 0, height = 0;
  if (TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) != 1 ||
      TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) != 1 ||
      !decoded_size_allowed(width, height)) {
    return nullptr;
  }
  if (auto grey = decode_grey_alpha_16(tiff.get(), width, height, use)) return std::move(*grey);
  char why[1024] = "";
  if (TIFFRGBAImageOK(tiff.get(), why) != 1) return nullptr;

  PixPtr pix(pixCreate(static_cast<l_int32>(width), static_cast<l_int32>(height), 32));
  if (!pix) return nullptr;
  // The raster is the Pix's own data: one 32-bit word a pixel, rows top to bottom.
  l_uint32* raster = pixGetData(pix.get());
  if (TIFFReadRGBAImageOriented(tiff.get(), width, height, raster, ORIENTATION_TOPLEFT,
                                /*stop_on_error=*/1) != 1) {
    return nullptr;
  }
  // libtiff gives A B G R from the high byte down with the colour premultiplied by alpha;
  // Leptonica's RGB is R G B from the high byte. For text, transparency becomes white, as
  // elsewhere; a picture keeps its alpha, the colour divided out again.
  const size_t count = size_t{width} * height;
  if (use == DecodedFor::kPicture) {
    uint16_t extra_count = 0;
    uint16_t* extra = nullptr;
    const bool has_alpha =
        TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_EXTRASAMPLES, &extra_count, &extra) == 1 &&
        extra_count > 0;
    for (size_t i = 0; i < count; ++i) {
      const uint32_t abgr = raster[i];
      const uint32_t a = TIFFGetA(abgr);
      const auto straight = [a](uint32_t c) {
        return a == 255 ? c : a == 0 ? 0 : std::min<uint32_t>(255, (c * 255 + a / 2) / a);
      };
      raster[i] = straight(TIFFGetR(abgr)) << 24 | straight(TIFFGetG(abgr)) << 16 |
                  straight(TIFFGetB(abgr)) << 8 | a;
    }
    pixSetSpp(pix.get(), has_alpha ? 4 : 3);
  } else {
    for (size_t i = 0; i < count; ++i) {
      const uint32_t abgr = raster[i];
      const uint32_t transparency = 255 - TIFFGetA(abgr);
      const uint32_t r = TIFFGetR(abgr) + transparency, g = TIFFGetG(abgr) + transparency,
                     b = TIFFGetB(abgr) + transparency;
      raster[i] = (std::min<uint32_t>(r, 255) << 24) | (std::min<uint32_t>(g, 255) << 16) |
                  (std::min<uint32_t>(b, 255) << 8);
    }
    pixSetSpp(pix.get(), 3);
  }
  l_float32 x_resolution = 0, y_resolution = 0;
  uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_RESOLUTIONUNIT, &unit);
  if (TIFFGetField(tiff.get(), TIFFTAG_XRESOLUTION, &x_resolution) == 1 &&
      TIFFGetField(tiff.get(), TIFFTAG_YRESOLUTION, &y_resolution) == 1) {
    const l_float32 per_inch = unit == RESUNIT_CENTIMETER ? 2.54f : 1.0f;
    pixSetResolution(pix.get(), pixels_per_inch(x_resolution, per_inch),
                     pixels_per_inch(y_resolution, per_inch));
  }
  return pix;
}

}  // namespace quorin::image_decoding
