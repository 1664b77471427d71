// The fast PNG path against Leptonica's reader followed by to_grey: the same grey image for every
// file it takes, and a refusal (so that the general path decides) for everything else.

#include "decoding/png_image.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decoding/image_loading.h"

namespace {

using quorin::vision_bridge::PixPtr;
using Bytes = std::vector<unsigned char>;

// What load_image_file did before the fast path, and does for whatever the fast path declines.
PixPtr general_path(const Bytes& png) {
  // Leptonica's own reader decodes the whole file, and to_grey then takes ownership of what it
  // returns and reduces it to grey.
  return quorin::vision_bridge::to_grey(PixPtr(pixReadMemPng(png.data(), png.size())));
}

// Mirrors the loader. The fast decoder runs first, and the general path runs only when it returns
// null, so the damaged-file cases compare the combined outcome rather than each decoder alone.
PixPtr decode_path(const Bytes& png) {
  if (PixPtr grey = quorin::vision_bridge::decode_png_grey(png)) return grey;
  return general_path(png);
}

// A failing ASSERT returns only from this helper, so the calling loop goes on to its next case.
void expect_same_image(Pix* fast, Pix* general) {
  ASSERT_NE(fast, nullptr);
  ASSERT_NE(general, nullptr);
  ASSERT_EQ(pixGetDepth(general), 8);
  ASSERT_EQ(pixGetDepth(fast), 8);
  ASSERT_EQ(pixGetWidth(fast), pixGetWidth(general));
  ASSERT_EQ(pixGetHeight(fast), pixGetHeight(general));
  // The fast image must carry no colormap, so its bytes are grey values themselves and not palette
  // indices.
  EXPECT_EQ(pixGetColormap(fast), nullptr);
  EXPECT_EQ(pixGetXRes(fast), pixGetXRes(general));
  EXPECT_EQ(pixGetYRes(fast), pixGetYRes(general));
  const int width = pixGetWidth(fast);
  // Rows are found through words per line because Leptonica pads each row to whole 32-bit words.
  // GET_DATA_BYTE then reads byte x in Leptonica's order within those words, so the padding bytes
  // are never compared.
  for (int y = 0; y < pixGetHeight(fast); ++y) {
    const l_uint32* a = pixGetData(fast) + y * pixGetWpl(fast);
    const l_uint32* b = pixGetData(general) + y * pixGetWpl(general);
    for (int x = 0; x < width; ++x) {
      ASSERT_EQ(GET_DATA_BYTE(a, x), GET_DATA_BYTE(b, x)) << "at " << x << "," << y;
    }
  }
}

// Both null, or the same image.
void expect_same_outcome(Pix* got, Pix* general) {
  // Passes when both decoders refuse the file, fails when only one does, and otherwise compares
  // the two images pixel by pixel.
  EXPECT_EQ(got == nullptr, general == nullptr);
  if (got && general) expect_same_image(got, general);
}

// The defaults describe a 31 x 9, 8-bit RGB image with adaptive filtering and no optional chunks.
// Tests override fields with designated initializers, which must keep this declaration order.
struct PngSpec {
  int width = 31;
  int height = 9;
  int colour_type = PNG_COLOR_TYPE_RGB;
  int bit_depth = 8;
  int filters = PNG_ALL_FILTERS;  // libpng's adaptive choice per row, or one forced filter
  bool interlaced = false;
  bool transparency = false;  // a tRNS chunk
  bool ancillary = false;     // gAMA, sBIT, tEXt and pHYs
  size_t chunk_buffer = 0;    // when set, the image data is split into IDATs of this size
};

// This is libpng's write callback: the io pointer is the Bytes vector that was handed to
// png_set_write_fn, and each call appends to it.
void append(png_structp png, png_bytep data, size_t size) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

// Pixels with gradients, edges and noise, so that every filter has work to do; alpha includes
// fully transparent and fully opaque pixels.
Bytes write_png(const PngSpec& spec) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng jumps back here on any error. The test is then marked failed and gets an empty file,
  // while the remaining cases still run.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng could not write the test image";
    return {};
  }
  png_set_write_fn(png, &out, append, nullptr);
  png_set_IHDR(png, info, spec.width, spec.height, spec.bit_depth, spec.colour_type,
               spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Either one forced filter for every row or PNG_ALL_FILTERS, which lets libpng choose per row.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, spec.filters);
  // libpng writes an IDAT each time its compression buffer fills, so a small buffer splits the
  // image data into many chunks.
  if (spec.chunk_buffer) png_set_compression_buffer_size(png, spec.chunk_buffer);
  // The palette is built every time but given to libpng only for palette images. Entry i is (i,
  // 255 - i, i * 7 truncated to a byte).
  std::vector<png_color> palette(256);
  for (int i = 0; i < 256; ++i) {
    palette[i] = {static_cast<png_byte>(i), static_cast<png_byte>(255 - i),
                  static_cast<png_byte>(i * 7)};
  }
  if (spec.colour_type == PNG_COLOR_TYPE_PALETTE) {
    // The entry count follows the bit depth: 256 entries at depth 8 and 16 at depth 4.
    png_set_PLTE(png, info, palette.data(), 1 << std::min(spec.bit_depth, 8));
  }
  if (spec.transparency) {
    // The fields are index, red, green, blue and gray; a grey or RGB image takes the matching
    // fields as its one transparent colour key.
    png_color_16 colour{0, 1, 1, 1, 1};
    png_byte alpha[2] = {0, 128};
    if (spec.colour_type == PNG_COLOR_TYPE_PALETTE) {
      // In a palette image, tRNS gives alpha 0 to entry 0 and alpha 128 to entry 1.
      png_set_tRNS(png, info, alpha, 2, nullptr);
    } else {
      png_set_tRNS(png, info, nullptr, 0, &colour);
    }
  }
  png_text text{};
  if (spec.ancillary) {
    png_set_gAMA(png, info, 0.2);
    png_color_8 significant{5, 6, 5, 5, 4};
    png_set_sBIT(png, info, &significant);
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = const_cast<char*>("Software");
    text.text = const_cast<char*>("test");
    png_set_text(png, info, &text, 1);
    // 5906 per metre times 0.0254 metres per inch is about 150.01, which gives the 150 checked
    // below. 3780 per metre works out to about 96 the same way.
    png_set_pHYs(png, info, 5906, 3780, PNG_RESOLUTION_METER);
  }
  png_write_info(png, info);

  // Asked after png_write_info so that it reflects the header: 1 for grey or palette, 2 for grey
  // with alpha, 3 for RGB and 4 for RGBA.
  const int channels = png_get_channels(png, info);
  // Rounds up to whole bytes. For example, 31 RGB pixels at depth 8 take 93 bytes, while 31
  // one-bit grey pixels take (31 + 7) / 8 = 4.
  const size_t row_bytes = (size_t(spec.width) * channels * spec.bit_depth + 7) / 8;
  std::vector<png_byte> image(row_bytes * spec.height);
  // Seeded from the size, so each size always gets the same noise and any failure repeats.
  std::mt19937 noise(spec.width * 131 + spec.height);
  for (int y = 0; y < spec.height; ++y) {
    for (size_t i = 0; i < row_bytes; ++i) {
      // Bytes per pixel is 0 below depth 8, so max makes it 1 and x becomes the byte index. At
      // depth 16 RGB, x is i / 6.
      const size_t x = i / std::max(1, channels * spec.bit_depth / 8);
      // Only 8-bit alpha types are shaped here. At depth 8 each channel is one byte, so the last
      // byte of every group of `channels` bytes is alpha.
      const bool alpha_byte = (spec.colour_type & PNG_COLOR_MASK_ALPHA) && spec.bit_depth == 8 &&
                              i % channels == size_t(channels - 1);
      // A gradient, plus 90 on alternate 8 x 4 blocks for hard edges, plus noise from 0 to 8.
      unsigned value = (x * 5 + y * 3 + i * 17) + ((x / 8 + y / 4) % 2 ? 90 : 0) + noise() % 9;
      // Alpha is 255 where x is a multiple of 4, for example x = 0 or 28. Otherwise it is 0 where
      // x is a multiple of 7, for example x = 7 or 14. Every other pixel gets value * 11 cut to a
      // byte.
      if (alpha_byte) value = x % 4 == 0 ? 255 : x % 7 == 0 ? 0 : value * 11;
      // The cast keeps the low byte. At sub-byte depths one byte packs several pixels, and in
      // palette images it is an index.
      image[y * row_bytes + i] = static_cast<png_byte>(value);
    }
  }
  // png_write_image takes one pointer per row into the contiguous buffer.
  std::vector<png_bytep> rows(spec.height);
  for (int y = 0; y < spec.height; ++y) rows[y] = image.data() + y * row_bytes;
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

TEST(VisionBridgePng, EverySupportedKindFilterAndSizeGivesTheGeneralPathsImage) {
  // 4 colour types, 6 filter choices and 6 sizes give 144 images, each compared with the general
  // path.
  const int kinds[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_GRAY_ALPHA,
                       PNG_COLOR_TYPE_RGB_ALPHA};
  const int filters[] = {PNG_FILTER_NONE, PNG_FILTER_SUB,   PNG_FILTER_UP,
                         PNG_FILTER_AVG,  PNG_FILTER_PAETH, PNG_ALL_FILTERS};
  const std::pair<int, int> sizes[] = {{1, 1}, {2, 3}, {3, 1}, {1, 6}, {31, 9}, {1203, 37}};
  for (int kind : kinds) {
    for (int filter : filters) {
      for (auto [width, height] : sizes) {
        SCOPED_TRACE(testing::Message() << "colour type " << kind << ", filters " << filter << ", "
                                        << width << " x " << height);
        const Bytes png =
            write_png({.width = width, .height = height, .colour_type = kind, .filters = filter});
        PixPtr fast = quorin::vision_bridge::decode_png_grey(png);
        PixPtr general = general_path(png);
        expect_same_image(fast.get(), general.get());
      }
    }
  }
}

TEST(VisionBridgePng, AncillaryChunksAndSplitImageDataStayOnTheFastPath) {
  // The first two specs add gAMA, sBIT, tEXt and pHYs. The third uses a 97-byte compression
  // buffer, so its image data arrives in many small IDATs.
  const PngSpec specs[] = {
      {.colour_type = PNG_COLOR_TYPE_RGB, .ancillary = true},
      {.colour_type = PNG_COLOR_TYPE_GRAY, .ancillary = true},
      {.width = 300, .height = 40, .colour_type = PNG_COLOR_TYPE_RGB_ALPHA, .chunk_buffer = 97},
  };
  for (const PngSpec& spec : specs) {
    const Bytes png = write_png(spec);
    PixPtr fast = quorin::vision_bridge::decode_png_grey(png);
    PixPtr general = general_path(png);
    expect_same_image(fast.get(), general.get());
    if (spec.ancillary) {
      // Checks the fast image's resolution against the worked value and not only against the
      // general path.
      EXPECT_EQ(pixGetXRes(fast.get()), 150);  // 5906 per metre
    }
  }
}

TEST(VisionBridgePng, OtherKindsAreLeftToTheGeneralPath) {
  // Palette, 16-bit, sub-byte grey, interlaced and tRNS images must all be refused by the fast
  // decoder.
  const PngSpec specs[] = {
      {.colour_type = PNG_COLOR_TYPE_PALETTE},
      {.colour_type = PNG_COLOR_TYPE_PALETTE, .bit_depth = 4},
      {.colour_type = PNG_COLOR_TYPE_RGB, .bit_depth = 16},
      {.colour_type = PNG_COLOR_TYPE_RGB_ALPHA, .bit_depth = 16},
      {.colour_type = PNG_COLOR_TYPE_GRAY, .bit_depth = 1},
      {.colour_type = PNG_COLOR_TYPE_GRAY, .bit_depth = 2},
      {.colour_type = PNG_COLOR_TYPE_GRAY, .bit_depth = 4},
      {.colour_type = PNG_COLOR_TYPE_GRAY, .bit_depth = 16},
      {.colour_type = PNG_COLOR_TYPE_RGB, .interlaced = true},
      {.colour_type = PNG_COLOR_TYPE_RGB, .transparency = true},
      {.colour_type = PNG_COLOR_TYPE_GRAY, .transparency = true},
  };
  for (const PngSpec& spec : specs) {
    SCOPED_TRACE(testing::Message()
                 << "colour type " << spec.colour_type << ", depth " << spec.bit_depth);
    const Bytes png = write_png(spec);
    EXPECT_EQ(quorin::vision_bridge::decode_png_grey(png), nullptr);
    // The general path still reads each of these, so the fast decoder's refusal is not down to a
    // broken file.
    EXPECT_NE(general_path(png), nullptr);
  }
}

// PNGs put together chunk by chunk, for the damage libpng would not write.
void put_be32(Bytes& out, uint32_t value) {
  // PNG stores lengths and checksums most significant byte first.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back((value >> shift) & 0xff);
}

void put_chunk(Bytes& out, const char* type, const Bytes& body) {
  put_be32(out, static_cast<uint32_t>(body.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), body.begin(), body.end());
  // The CRC covers the type and the body but not the length, which is why it starts at `start`.
  put_be32(out, crc32(0, out.data() + start, static_cast<uInt>(out.size() - start)));
}

// A chunk-by-chunk description of one 16 x 8 RGB file. When `stream` is empty, assemble compresses
// `rows` itself.
struct Assembly {
  Bytes rows;                   // filtered rows of a 16 x 8 RGB image
  Bytes stream;                 // their zlib stream
  Bytes before_image_data;      // chunks between IHDR and IDAT
  Bytes after_image_data;       // chunks between IDAT and IEND
  Bytes after_end;              // bytes after IEND
  bool split_by_chunk = false;  // a tEXt between two halves of the image data
};

// Each of the 8 rows is one filter byte followed by 48 sample bytes, 49 bytes in all. The filter
// bytes cycle through types 0 to 4, so the rows use None, Sub, Up, Average and Paeth.
Bytes paeth_rows() {
  Bytes rows;
  for (int y = 0; y < 8; ++y) {
    rows.push_back(y % 5);
    for (int i = 0; i < 16 * 3; ++i) rows.push_back(static_cast<unsigned char>(i * 7 + y * 29));
  }
  return rows;
}

// window_bits is passed straight to deflateInit2; the default 15 is zlib's largest window.
Bytes zlib_of(const Bytes& data, int window_bits = 15) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives an upper bound on the output, so one deflate call with Z_FINISH completes
  // the stream. The vector is then trimmed to total_out.
  Bytes out(deflateBound(&z, data.size()));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes assemble(const Assembly& a) {
  // The 8-byte PNG signature.
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  put_be32(header, 16);
  put_be32(header, 8);
  // Bit depth 8, colour type 2 (RGB), then compression, filter and interlace method 0.
  header.insert(header.end(), {8, 2, 0, 0, 0});
  put_chunk(out, "IHDR", header);
  out.insert(out.end(), a.before_image_data.begin(), a.before_image_data.end());
  const Bytes stream = a.stream.empty() ? zlib_of(a.rows) : a.stream;
  if (a.split_by_chunk) {
    // Splits the stream into two IDATs of floor(size / 2) bytes and the rest, with a tEXt chunk
    // between them.
    const size_t half = stream.size() / 2;
    put_chunk(out, "IDAT", Bytes(stream.begin(), stream.begin() + half));
    put_chunk(out, "tEXt", {'a', 0, 'b'});
    put_chunk(out, "IDAT", Bytes(stream.begin() + half, stream.end()));
  } else {
    put_chunk(out, "IDAT", stream);
  }
  out.insert(out.end(), a.after_image_data.begin(), a.after_image_data.end());
  put_chunk(out, "IEND", {});
  out.insert(out.end(), a.after_end.begin(), a.after_end.end());
  return out;
}

Bytes chunk(const char* type, const Bytes& body) {
  Bytes out;
  put_chunk(out, type, body);
  return out;
}

// Offset of the first chunk of this type.
size_t find_chunk(const Bytes& png, const char* type) {
  // Chunks start after the 8-byte signature. Each chunk spans its body length plus 12 bytes for
  // length, type and CRC, and png.size() is returned when the type is absent.
  for (size_t pos = 8; pos + 8 <= png.size();) {
    if (std::memcmp(png.data() + pos + 4, type, 4) == 0) return pos;
    pos +=
        12 + ((size_t(png[pos]) << 24) | (png[pos + 1] << 16) | (png[pos + 2] << 8) | png[pos + 3]);
  }
  return png.size();
}

TEST(VisionBridgePng, DamagedFilesGiveWhatTheGeneralPathGives) {
  // A sound file that both decoders accept and agree on, which every case below damages in one
  // way.
  const Assembly sound{.rows = paeth_rows()};
  const Bytes good = assemble(sound);
  ASSERT_NE(quorin::vision_bridge::decode_png_grey(good), nullptr);
  expect_same_image(quorin::vision_bridge::decode_png_grey(good).get(), general_path(good).get());

  auto flip = [](Bytes png, size_t at) {
    // XOR with 0x40 changes exactly one bit of the byte at that offset.
    png[at] ^= 0x40;
    return png;
  };
  auto cut = [](Bytes png, size_t size) {
    png.resize(size);
    return png;
  };
  Bytes bad_filter_rows = paeth_rows();
  // Row 3 starts at 49 * 3 = 147. Its filter byte becomes 5, a type PNG does not define.
  bad_filter_rows[49 * 3] = 5;
  Bytes bad_adler = zlib_of(paeth_rows());
  // The last byte of a zlib stream belongs to its Adler-32 trailer.
  bad_adler.back() ^= 1;
  Bytes extra_stream_data = zlib_of(paeth_rows());
  extra_stream_data.insert(extra_stream_data.end(), {1, 2, 3});
  const Bytes rows = paeth_rows();
  // 10 bytes short of the 8 * 49 = 392 that the header implies.
  const Bytes short_rows(rows.begin(), rows.end() - 10);
  Bytes long_rows = paeth_rows();
  // 49 zero bytes make one extra row, filter byte 0 and 48 zeros.
  long_rows.insert(long_rows.end(), 49, 0);
  const size_t idat = find_chunk(good, "IDAT"), iend = find_chunk(good, "IEND");

  // The offsets work as follows. 8 + 4 + 4 + 13 skips the signature and IHDR's length, type and
  // body to reach its CRC. iend - 1 is the last CRC byte of IDAT. idat + 20 lies 12 bytes into the
  // zlib stream. 8 + 25 + 12 + 2 lands in the CRC of the 15-byte tEXt chunk that follows the
  // 25-byte IHDR. The IDAT cut keeps half of the IDAT body. The IEND cut keeps 9 of its 12 bytes.
  const std::pair<const char*, Bytes> cases[] = {
      {"IHDR checksum", flip(good, 8 + 4 + 4 + 13)},
      {"IDAT checksum", flip(good, iend - 1)},
      {"image data changed", flip(good, idat + 20)},
      {"ancillary checksum", flip(assemble({.rows = paeth_rows(),
                                            .before_image_data = chunk("tEXt", {'k', 0, 'v'})}),
                                  8 + 25 + 12 + 2)},
      {"truncated in IDAT", cut(good, idat + 8 + (iend - idat - 12) / 2)},
      {"truncated before IEND", cut(good, iend)},
      {"truncated in IEND", cut(good, good.size() - 3)},
      {"filter type 5", assemble({.rows = bad_filter_rows})},
      {"zlib checksum", assemble({.stream = bad_adler})},
      {"data after the zlib stream", assemble({.stream = extra_stream_data})},
      {"too little image data", assemble({.rows = short_rows})},
      {"too much image data", assemble({.rows = long_rows})},
      {"small window", assemble({.stream = zlib_of(paeth_rows(), 8)})},
      {"IDAT split by a chunk", assemble({.rows = paeth_rows(), .split_by_chunk = true})},
      {"unknown critical chunk",
       assemble({.rows = paeth_rows(), .before_image_data = chunk("QRIN", {1})})},
      {"palette in an RGB image",
       assemble({.rows = paeth_rows(), .before_image_data = chunk("PLTE", {1, 2, 3})})},
      {"malformed pHYs", assemble({.rows = paeth_rows(),
                                   .before_image_data = chunk("pHYs", {0, 0, 1})})},
      {"pHYs after the image data",
       assemble({.rows = paeth_rows(),
                 .after_image_data = chunk("pHYs", {0, 0, 0x17, 0x12, 0, 0, 0x17, 0x12, 1})})},
      {"bytes after IEND", assemble({.rows = paeth_rows(), .after_end = {0, 1, 2, 3, 4, 5}})},
      {"IEND with a body", [&] {
         // Drops the proper IEND and appends one whose body is a single byte.
         Bytes png = cut(good, iend);
         put_chunk(png, "IEND", {0});
         return png;
       }()},
  };
  for (const auto& [name, png] : cases) {
    SCOPED_TRACE(name);
    // Uses decode_path, so a damaged file the fast decoder refuses still passes if the general
    // path agrees.
    expect_same_outcome(decode_path(png).get(), general_path(png).get());
  }
}

TEST(VisionBridgePng, DimensionsBeyondTheLimitsAreDeclined) {
  // 40000 x 2 at one byte per grey pixel would need 2 * 40001 = 80002 bytes of filtered rows, far
  // more than the 4096 that follow.
  for (auto [width, height] : {std::pair{40000, 2}, std::pair{2, 40000}, std::pair{9000, 9000}}) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    put_be32(header, width);
    put_be32(header, height);
    header.insert(header.end(), {8, 0, 0, 0, 0});
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", zlib_of(Bytes(4096, 0)));
    put_chunk(png, "IEND", {});
    EXPECT_EQ(quorin::vision_bridge::decode_png_grey(png), nullptr);
  }
}

// All 2^24 colours through the fast conversion and through pixConvertTo8.
TEST(VisionBridgePng, RgbLuminanceMatchesLeptonicaForEveryColour) {
  // 4096 * 4096 = 2^24 pixels, one for each RGB colour.
  PixPtr colours(pixCreate(4096, 4096, 32));
  PixPtr fast(pixCreate(4096, 4096, 8));
  std::vector<uint8_t> row(4096 * 3);
  for (uint32_t y = 0; y < 4096; ++y) {
    l_uint32* line = pixGetData(colours.get()) + y * pixGetWpl(colours.get());
    for (uint32_t x = 0; x < 4096; ++x) {
      const uint32_t rgb = y * 4096 + x;
      // Leptonica's 32-bit pixels hold red, green and blue in their three high bytes.
      line[x] = rgb << 8;
      // The fast conversion takes packed bytes in red, green, blue order.
      row[x * 3] = rgb >> 16;
      row[x * 3 + 1] = (rgb >> 8) & 0xff;
      row[x * 3 + 2] = rgb & 0xff;
    }
    quorin::vision_bridge::grey_row_from_rgb(row.data(), 4096,
                                             pixGetData(fast.get()) + y * pixGetWpl(fast.get()));
  }
  // Depth 0 in the second argument asks for no colormap, so the result is plain 8-bit grey.
  PixPtr general(pixConvertTo8(colours.get(), 0));
  l_int32 same = 0;
  // pixEqual returns 0 when it could compare, and sets `same` when every pixel matches.
  ASSERT_EQ(pixEqual(fast.get(), general.get(), &same), 0);
  EXPECT_TRUE(same);
}

// pixAlphaBlendUniform blends each channel on its own: all value and alpha pairs, each channel
// of a pixel carrying a different value. With the luminance above, that covers every RGBA pixel.
TEST(VisionBridgePng, AlphaBlendMatchesLeptonicaForEveryValueAndAlpha) {
  PixPtr rgba(pixCreate(256, 256, 32));
  // Four samples per pixel, so pixAlphaBlendUniform treats the fourth byte as alpha.
  pixSetSpp(rgba.get(), 4);
  for (int alpha = 0; alpha < 256; ++alpha) {
    for (int v = 0; v < 256; ++v) {
      l_uint32 pixel = 0;
      composeRGBAPixel(v, v ^ 0x5a, 255 - v, alpha, &pixel);
      // Column v and row alpha, so each value and alpha pair has its own pixel.
      pixSetPixel(rgba.get(), v, alpha, pixel);
    }
  }
  // Blends every pixel onto the uniform colour given by the second argument.
  PixPtr blended(pixAlphaBlendUniform(rgba.get(), 0xffffff00));
  ASSERT_NE(blended, nullptr);
  for (int alpha = 0; alpha < 256; ++alpha) {
    for (int v = 0; v < 256; ++v) {
      l_uint32 pixel = 0;
      pixGetPixel(blended.get(), v, alpha, &pixel);
      l_int32 r = 0, g = 0, b = 0;
      extractRGBValues(pixel, &r, &g, &b);
      using quorin::vision_bridge::blend_over_white;
      // The three channels carry different values, so a channel mix-up would show here.
      ASSERT_EQ(r, blend_over_white(v, alpha)) << v << " " << alpha;
      ASSERT_EQ(g, blend_over_white(v ^ 0x5a, alpha)) << v << " " << alpha;
      ASSERT_EQ(b, blend_over_white(255 - v, alpha)) << v << " " << alpha;
    }
  }

  // The row conversions end to end, against to_grey of the same pixels.
  PixPtr general = quorin::vision_bridge::to_grey(PixPtr(pixCopy(nullptr, rgba.get())));
  // Filled one row per alpha value, matching the layout of `rgba`.
  PixPtr fast(pixCreate(256, 256, 8));
  std::vector<uint8_t> row(256 * 4);
  for (int alpha = 0; alpha < 256; ++alpha) {
    for (int v = 0; v < 256; ++v) {
      // The fast conversion reads bytes in red, green, blue, alpha order, unlike Leptonica's
      // packed words.
      const uint8_t pixel[4] = {uint8_t(v), uint8_t(v ^ 0x5a), uint8_t(255 - v), uint8_t(alpha)};
      std::memcpy(&row[v * 4], pixel, 4);
    }
    quorin::vision_bridge::grey_row_from_rgba(
        row.data(), 256, pixGetData(fast.get()) + alpha * pixGetWpl(fast.get()));
  }
  // Also checks that both results are 8-bit, the same size and free of a colormap.
  expect_same_image(fast.get(), general.get());
}

}  // namespace
