/*
 * Test helpers that read and write files and build images for the recognition tests. Text is
 * rendered to PNG through the bridge's test helper, then re-encoded with Leptonica, stacked with
 * cairo, or turned into HEIC with libheif. Some files are built byte by byte: a two-frame GIF
 * spliced from two single-frame ones, a JPEG with an inserted Exif segment, and a PNG whose header
 * claims a size its data doesn't fill. Pixels and take release Leptonica and malloc'd buffers on
 * every return path.
 */
#include "test_images.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <libheif/heif.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "vision_bridge.h"

namespace quorin::vision_bridge::testing {
namespace {

struct Pixels {
  Pix* pix = nullptr;
  explicit Pixels(Pix* p) : pix(p) {}
  ~Pixels() { pixDestroy(&pix); }
};

// Copies the encoder's buffer into a vector and frees the original with std::free.
std::vector<unsigned char> take(l_uint8* data, size_t size) {
  std::vector<unsigned char> bytes(data, data + size);
  std::free(data);
  return bytes;
}

void put_be32(std::vector<unsigned char>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back((value >> shift) & 0xFF);
}

// A PNG chunk is its length, then type and data, then a CRC taken over type and data only, not the
// length.
void put_chunk(std::vector<unsigned char>& out, const char* type,
               const std::vector<unsigned char>& data) {
  put_be32(out, static_cast<uint32_t>(data.size()));
  std::vector<unsigned char> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  put_be32(out, crc32(0, body.data(), static_cast<uInt>(body.size())));
}

// Offset of the first image descriptor of a single-frame GIF, and its colour table.
size_t first_image_offset(const std::vector<unsigned char>& gif, std::vector<unsigned char>& table,
                          unsigned char& table_bits) {
  // The packed field of the logical screen descriptor: bit 7 flags a global colour table, and the
  // low three bits N give its size of 3 * 2^(N+1) bytes, e.g. N = 7 gives 768.
  const unsigned char packed = gif[10];
  size_t offset = 13;
  // Set even without a global table, so the caller always gets the size bits.
  table_bits = packed & 0x07;
  if (packed & 0x80) {
    const size_t size = 3u << ((packed & 0x07) + 1);
    table.assign(gif.begin() + 13, gif.begin() + 13 + size);
    offset += size;
  }
  while (gif[offset] == 0x21) {  // extensions before the image
    // Skips the extension introducer and its label, then each length-prefixed sub-block up to the
    // zero terminator.
    offset += 2;
    while (gif[offset] != 0) offset += gif[offset] + 1;
    ++offset;
  }
  return offset;
}

}  // namespace

std::vector<unsigned char> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::filesystem::path render_png(const std::filesystem::path& path, const std::string& text,
                                 int width, int height) {
  // EXPECT rather than ASSERT, so a failed render still returns the path and the test continues.
  EXPECT_EQ(vn_test_helper_render_text_png(text.c_str(), width, height, path.c_str()), 0);
  return path;
}

void stack_pngs(const std::vector<std::filesystem::path>& pngs, const std::filesystem::path& out) {
  std::vector<cairo_surface_t*> parts;
  int width = 0, height = 0;
  for (const auto& png : pngs) {
    parts.push_back(cairo_image_surface_create_from_png(png.c_str()));
    width = std::max(width, cairo_image_surface_get_width(parts.back()));
    height += cairo_image_surface_get_height(parts.back());
  }
  // The canvas is as wide as the widest PNG and as tall as all of them together; narrower parts
  // leave white to their right.
  cairo_surface_t* canvas = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(canvas);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  double y = 0;
  for (cairo_surface_t* part : parts) {
    cairo_set_source_surface(cr, part, 0, y);
    cairo_paint(cr);
    y += cairo_image_surface_get_height(part);
    // Each part is freed once it has been painted.
    cairo_surface_destroy(part);
  }
  cairo_destroy(cr);
  EXPECT_EQ(cairo_surface_write_to_png(canvas, out.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(canvas);
}

std::vector<unsigned char> encode_as(const std::filesystem::path& png, int format) {
  Pixels colour(pixRead(png.c_str()));
  Pixels grey(pixConvertTo8(colour.pix, 0));
  Pix* source = grey.pix;
  // GIF needs a colour map, so only GIF gets the grey image converted; other formats keep the
  // plain 8-bit image.
  Pixels mapped(format == IFF_GIF ? pixConvertGrayToColormap(grey.pix) : nullptr);
  if (mapped.pix != nullptr) source = mapped.pix;
  l_uint8* data = nullptr;
  size_t size = 0;
  EXPECT_EQ(pixWriteMem(&data, &size, source, format), 0);
  return take(data, size);
}

std::vector<unsigned char> two_frame_gif(const std::filesystem::path& first_png,
                                         const std::filesystem::path& second_png) {
  std::vector<unsigned char> first = encode_as(first_png, IFF_GIF);
  std::vector<unsigned char> second = encode_as(second_png, IFF_GIF);
  std::vector<unsigned char> first_table, second_table;
  unsigned char first_bits = 0, second_bits = 0;
  first_image_offset(first, first_table, first_bits);
  // Only the second file's offset is used; the first call just checks the first file's structure.
  const size_t second_image = first_image_offset(second, second_table, second_bits);

  // Everything of the first file but its trailer, then the second image with its table local.
  std::vector<unsigned char> out(first.begin(), first.end() - 1);
  std::vector<unsigned char> descriptor(second.begin() + second_image,
                                        second.begin() + second_image + 10);
  // The second image keeps its colours by turning its global table into a local one: byte 9 of the
  // image descriptor gets the local-table flag and the same size bits.
  descriptor[9] = static_cast<unsigned char>(0x80 | second_bits);
  out.insert(out.end(), descriptor.begin(), descriptor.end());
  out.insert(out.end(), second_table.begin(), second_table.end());
  // The second file's image data and trailer close the combined file.
  out.insert(out.end(), second.begin() + second_image + 10, second.end());
  return out;
}

std::vector<unsigned char> jpeg_with_orientation(const std::filesystem::path& png) {
  std::vector<unsigned char> jpeg = encode_as(png, IFF_JFIF_JPEG);
  // APP1 "Exif", little-endian TIFF header, one IFD entry: Orientation (0x0112) SHORT 1 = 6.
  const std::vector<unsigned char> exif = {0xFF, 0xE1, 0x00, 0x22, 'E',  'x',  'i',  'f',  0x00,
                                           0x00, 'I',  'I',  0x2A, 0x00, 0x08, 0x00, 0x00, 0x00,
                                           0x01, 0x00, 0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00,
                                           0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  // The Exif segment must follow the SOI marker directly, ahead of every other segment.
  std::vector<unsigned char> out(jpeg.begin(), jpeg.begin() + 2);  // SOI
  out.insert(out.end(), exif.begin(), exif.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// The IDAT holds 4096 zero bytes deflated, far fewer rows than a large claimed size needs, so only
// the header carries the size.
std::vector<unsigned char> png_claiming(unsigned width, unsigned height) {
  std::vector<unsigned char> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<unsigned char> header;
  put_be32(header, width);
  put_be32(header, height);
  // Bit depth 8, colour type 0, then default compression, filter and interlace.
  header.insert(header.end(), {8, 0, 0, 0, 0});  // 8-bit grey, no interlace
  put_chunk(out, "IHDR", header);
  std::vector<unsigned char> zeros(4096, 0);
  std::vector<unsigned char> packed(compressBound(zeros.size()));
  uLongf packed_size = packed.size();
  compress(packed.data(), &packed_size, zeros.data(), zeros.size());
  packed.resize(packed_size);
  put_chunk(out, "IDAT", packed);
  put_chunk(out, "IEND", {});
  return out;
}

std::vector<unsigned char> heic_of(const std::filesystem::path& png) {
  if (!heif_have_encoder_for_format(heif_compression_HEVC)) return {};
  Pixels colour(pixRead(png.c_str()));
  Pixels grey(pixConvertTo8(colour.pix, 0));
  const int width = pixGetWidth(grey.pix), height = pixGetHeight(grey.pix);

  heif_image* image = nullptr;
  heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
  heif_image_add_plane(image, heif_channel_interleaved, width, height, 8);
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      l_uint32 value = 0;
      pixGetPixel(grey.pix, x, y, &value);
      // Copies each grey value into all three interleaved RGB bytes.
      std::memset(plane + y * stride + x * 3, static_cast<int>(value), 3);
    }
  }
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder);
  heif_encoder_set_lossy_quality(encoder, 90);
  heif_context_encode_image(context, image, encoder, nullptr, nullptr);
  heif_encoder_release(encoder);

  struct Sink {
    // libheif calls this with the encoded bytes, which are appended to the vector passed as
    // userdata.
    static heif_error write(heif_context*, const void* data, size_t size, void* userdata) {
      auto* out = static_cast<std::vector<unsigned char>*>(userdata);
      const auto* bytes = static_cast<const unsigned char*>(data);
      out->insert(out->end(), bytes, bytes + size);
      return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
    }
  };
  heif_writer writer{1, &Sink::write};
  std::vector<unsigned char> out;
  heif_context_write(context, &writer, &out);
  heif_context_free(context);
  heif_image_release(image);
  return out;
}

}  // namespace quorin::vision_bridge::testing
