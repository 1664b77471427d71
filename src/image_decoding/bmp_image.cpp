// BMP through gdk-pixbuf's loader, which reads every variant in use: 1, 4 and 8 bits with a
// palette (plain or run-length encoded), 16 bits (5-5-5, 5-6-5 and other bit fields), 24 bits,
// and 32 bits with or without an alpha mask, in the Windows and OS/2 header forms; the alpha of
// 16-bit files is read here.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <bit>
#include <cstdlib>
#include <cstring>

#include "core/image_limits.h"
#include "image_decoding/format_decoders.h"

namespace quorin::image_decoding {
namespace {

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }
uint32_t le16(const uint8_t* p) { return p[0] | p[1] << 8; }

// The dimensions the header claims, checked before the decoder allocates anything, and for
// uncompressed pixels that the file holds them all: gdk-pixbuf reads a truncated file as far as
// it goes.
bool header_acceptable(std::span<const uint8_t> data) {
  if (data.size() < 26 || data[0] != 'B' || data[1] != 'M') return false;
  // The decoder allocates what the header claims (its own length, the palette) before it reads
  // it: only the lengths of the known header forms are taken.
  const uint32_t header_size = le32(data.data() + 14);
  switch (header_size) {
    case 12:
    case 16:
    case 40:
    case 52:
    case 56:
    case 64:
    case 108:
    case 124:
      break;
    default:
      return false;
  }
  long long width = 0, height = 0;
  uint32_t bits = 0, compression = 0;
  if (header_size == 12) {  // OS/2 1.x: 16-bit dimensions, no compression
    width = le16(data.data() + 18);
    height = le16(data.data() + 20);
    bits = le16(data.data() + 24);
  } else {
    if (data.size() < 50) return false;
    width = static_cast<int32_t>(le32(data.data() + 18));
    height = std::llabs(static_cast<int32_t>(le32(data.data() + 22)));  // negative: top-down
    bits = le16(data.data() + 28);
    compression = le32(data.data() + 30);
  }
  if (!decoded_size_allowed(width, height)) return false;
  // Likewise for the palette: no more colours than 8 bits can index.
  if (header_size >= 40 && le32(data.data() + 46) > 256) return false;
  const bool uncompressed = compression == 0 || compression == 3 || compression == 6;
  if (!uncompressed) return true;  // run-length data: its decoder finds the end
  const unsigned long long stride = (static_cast<unsigned long long>(width) * bits + 31) / 32 * 4;
  const unsigned long long offset = le32(data.data() + 10);
  return offset <= data.size() && stride * height <= data.size() - offset;
}

// gdk-pixbuf misreads 16-bit files with an alpha mask (GIMP writes A1R5G5B5 and A4R4G4B4): it
// drops or scrambles the alpha. Such a file has a header of 56 bytes or more with bit fields,
// the alpha mask after the colour masks; its alpha mask, or 0 for any other file.
uint32_t sixteen_bit_alpha_mask(std::span<const uint8_t> data) {
  if (data.size() < 70 || le16(data.data() + 28) != 16 || le32(data.data() + 30) != 3 ||
      le32(data.data() + 14) < 56) {
    return 0;
  }
  return le32(data.data() + 66) & 0xffff;
}

// One channel of a 16-bit pixel scaled to 8 bits; an empty mask gives `missing`.
uint32_t channel(uint32_t pixel, uint32_t mask, uint32_t missing) {
  if (mask == 0) return missing;
  const int shift = std::countr_zero(mask);
  return ((pixel & mask) >> shift) * 255 / (mask >> shift);
}

// Every pixel of such a file, read here into the Pix gdk-pixbuf sized; false when the file is
// too short for its pixels.
bool read_sixteen_bit_pixels(std::span<const uint8_t> data, Pix* pix) {
  const auto width = static_cast<uint32_t>(pixGetWidth(pix));
  const auto height = static_cast<uint32_t>(pixGetHeight(pix));
  const bool top_down = static_cast<int32_t>(le32(data.data() + 22)) < 0;
  const size_t offset = le32(data.data() + 10), stride = (size_t{width} * 16 + 31) / 32 * 4;
  if (offset > data.size() || (data.size() - offset) / stride < height) return false;
  uint32_t masks[4];
  for (int i = 0; i < 4; ++i) masks[i] = le32(data.data() + 54 + 4 * i) & 0xffff;
  l_uint32* out = pixGetData(pix);
  const l_int32 wpl = pixGetWpl(pix);
  for (uint32_t row = 0; row < height; ++row) {
    const uint8_t* in = data.data() + offset + row * stride;
    l_uint32* line = out + static_cast<ptrdiff_t>(top_down ? row : height - 1 - row) * wpl;
    for (uint32_t x = 0; x < width; ++x, in += 2) {
      const uint32_t pixel = le16(in);
      line[x] = channel(pixel, masks[0], 0) << 24 | channel(pixel, masks[1], 0) << 16 |
                channel(pixel, masks[2], 0) << 8 | channel(pixel, masks[3], 255);
    }
  }
  pixSetSpp(pix, 4);
  return true;
}

}  // namespace

PixPtr decode_bmp(std::span<const uint8_t> data) {
  if (!header_acceptable(data)) return nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("bmp", nullptr);
  if (loader == nullptr) return nullptr;
  const bool read = gdk_pixbuf_loader_write(loader, data.data(), data.size(), nullptr) &&
                    gdk_pixbuf_loader_close(loader, nullptr);
  if (!read) gdk_pixbuf_loader_close(loader, nullptr);  // a loader must be closed before it goes
  GdkPixbuf* image = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (image != nullptr) g_object_ref(image);
  g_object_unref(loader);
  if (image == nullptr) return nullptr;

  PixPtr pix;
  const int width = gdk_pixbuf_get_width(image), height = gdk_pixbuf_get_height(image);
  const int channels = gdk_pixbuf_get_n_channels(image);
  const bool alpha = gdk_pixbuf_get_has_alpha(image);
  if (decoded_size_allowed(width, height) && gdk_pixbuf_get_bits_per_sample(image) == 8 &&
      gdk_pixbuf_get_colorspace(image) == GDK_COLORSPACE_RGB && channels == (alpha ? 4 : 3)) {
    pix.reset(pixCreate(width, height, 32));
  }
  if (pix) {
    // Leptonica's pixels are R G B A from the most significant byte; gdk-pixbuf keeps bytes.
    const uint8_t* rows = gdk_pixbuf_read_pixels(image);
    const int stride = gdk_pixbuf_get_rowstride(image);
    l_uint32* out = pixGetData(pix.get());
    const l_int32 wpl = pixGetWpl(pix.get());
    for (int y = 0; y < height; ++y) {
      const uint8_t* in = rows + static_cast<ptrdiff_t>(y) * stride;
      l_uint32* line = out + static_cast<ptrdiff_t>(y) * wpl;
      for (int x = 0; x < width; ++x, in += channels) {
        line[x] = uint32_t{in[0]} << 24 | uint32_t{in[1]} << 16 | uint32_t{in[2]} << 8 |
                  (alpha ? in[3] : 255u);
      }
    }
    pixSetSpp(pix.get(), alpha ? 4 : 3);
  }
  g_object_unref(image);
  if (pix && sixteen_bit_alpha_mask(data) != 0 && !read_sixteen_bit_pixels(data, pix.get())) {
    return nullptr;
  }
  return pix;
}

}  // namespace quorin::image_decoding
