#include "decoding/png_image.h"

#include <libdeflate.h>

#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "decoding/png_unfilter.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Built with -ffp-contract=off: the colour tables must round exactly as Leptonica's code does,
// which a fused multiply-add would not.

namespace quorin::vision_bridge {
namespace {

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
// libpng refuses any chunk longer than its allocation limit (8,000,000 bytes as Debian builds it);
// a longer one, even an image data chunk that libpng would still take, is left to it.
constexpr uint32_t kMaxChunkLength = 8000000;

uint32_t le32(const uint8_t* p) {
  uint32_t v = 0;
  std::memcpy(&v, p, 4);
  return v;
}

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

constexpr uint32_t chunk_name(const char (&name)[5]) {
  return (uint32_t(uint8_t(name[0])) << 24) | (uint32_t(uint8_t(name[1])) << 16) |
         (uint32_t(uint8_t(name[2])) << 8) | uint32_t(uint8_t(name[3]));
}

constexpr uint32_t kIHDR = chunk_name("IHDR");
constexpr uint32_t kPLTE = chunk_name("PLTE");
constexpr uint32_t kIDAT = chunk_name("IDAT");
constexpr uint32_t kIEND = chunk_name("IEND");
constexpr uint32_t kTRNS = chunk_name("tRNS");
constexpr uint32_t kPHYS = chunk_name("pHYs");

bool is_letter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

struct PngLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t colour_type = 0;
  uint32_t channels = 0;
  std::vector<std::span<const uint8_t>> image_data;  // the IDAT chunks' contents, in order
  l_int32 xres = 0;
  l_int32 yres = 0;
};

// Leptonica's conversion of libpng's pixels per metre to pixels per inch.
l_int32 pixels_per_inch(uint32_t per_metre) {
  return static_cast<l_int32>(static_cast<l_float32>(per_metre) / 39.37 + 0.5);
}

bool read_header(const uint8_t* body, PngLayout& png) {
  png.width = be32(body);
  png.height = be32(body + 4);
  const uint8_t bit_depth = body[8], compression = body[10], filter = body[11],
                interlace = body[12];
  png.colour_type = body[9];
  switch (png.colour_type) {
    case 0:
      png.channels = 1;
      break;
    case 2:
      png.channels = 3;
      break;
    case 4:
      png.channels = 2;
      break;
    case 6:
      png.channels = 4;
      break;
    default:
      return false;  // palette images, and invalid types
  }
  return bit_depth == 8 && compression == 0 && filter == 0 && interlace == 0 &&
         decoded_size_allowed(png.width, png.height);
}

// The chunk structure, every chunk's checksum verified, up to IEND. Bytes after IEND are ignored,
// as libpng never reads them.
std::optional<PngLayout> read_chunks(std::span<const uint8_t> data) {
  if (data.size() < sizeof kSignature || std::memcmp(data.data(), kSignature, 8) != 0) {
    return std::nullopt;
  }
  PngLayout png;
  bool have_header = false, in_image_data = false, after_image_data = false, have_phys = false;
  size_t pos = sizeof kSignature;
  while (true) {
    if (data.size() - pos < 12) return std::nullopt;
    const uint8_t* type = data.data() + pos + 4;
    const uint32_t length = be32(data.data() + pos);
    if (length > kMaxChunkLength || data.size() - pos - 12 < length) return std::nullopt;
    if (!is_letter(type[0]) || !is_letter(type[1]) || !is_letter(type[2]) || !is_letter(type[3])) {
      return std::nullopt;
    }
    const uint8_t* body = type + 4;
    if (libdeflate_crc32(0, type, size_t{length} + 4) != be32(body + length)) return std::nullopt;
    pos += size_t{length} + 12;

    const uint32_t name = be32(type);
    if (!have_header) {
      if (name != kIHDR || length != 13 || !read_header(body, png)) return std::nullopt;
      have_header = true;
      continue;
    }
    if (name == kIDAT) {
      if (after_image_data) return std::nullopt;
      in_image_data = true;
      png.image_data.emplace_back(body, length);
      continue;
    }
    if (in_image_data) after_image_data = true;
    if (name == kIEND) {
      if (length != 0 || !in_image_data) return std::nullopt;
      return png;
    }
    // A palette or transparency changes the pixels; any other critical chunk is unknown here.
    if (name == kIHDR || name == kPLTE || name == kTRNS || (type[0] & 0x20) == 0) {
      return std::nullopt;
    }
    // libpng keeps the first well-formed pHYs that comes before the image data.
    if (name == kPHYS && !in_image_data && !have_phys && length == 9) {
      have_phys = true;
      const uint32_t x = be32(body), y = be32(body + 4);
      if (x > 0x7fffffff || y > 0x7fffffff) return std::nullopt;
      if (body[8] == 1) {  // per metre; an unknown unit gives no resolution
        png.xres = pixels_per_inch(x);
        png.yres = pixels_per_inch(y);
      }
    }
  }
}

// The zlib stream's header as zlib checks it. zlib also refuses distances beyond the window the
// header declares, which libdeflate does not check; that cannot happen when the whole output
// fits in that window, and the usual 32 KiB window is the largest distance deflate has.
bool zlib_header_acceptable(std::span<const uint8_t> stream, size_t output_size) {
  if (stream.size() < 2) return false;
  const unsigned cmf = stream[0], flg = stream[1];
  if ((cmf & 0x0f) != 8 || (cmf >> 4) > 7 || ((cmf << 8) | flg) % 31 != 0 || (flg & 0x20)) {
    return false;
  }
  return (cmf >> 4) == 7 || output_size <= (size_t{1} << ((cmf >> 4) + 8));
}

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Readable bytes after the rows, for the paired Paeth rows' four-byte loads.
constexpr size_t kRowSlack = 4;

// The filtered rows, exactly height * (1 + row bytes) of them (and zeroed slack), or nothing.
std::unique_ptr<uint8_t[]> inflate_image_data(const PngLayout& png, size_t output_size) {
  std::vector<uint8_t> joined;
  std::span<const uint8_t> stream = png.image_data.front();
  if (png.image_data.size() > 1) {
    size_t total = 0;
    for (auto chunk : png.image_data) total += chunk.size();
    joined.reserve(total);
    for (auto chunk : png.image_data) joined.insert(joined.end(), chunk.begin(), chunk.end());
    stream = joined;
  }
  if (!zlib_header_acceptable(stream, output_size)) return nullptr;
  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
      libdeflate_alloc_decompressor());
  if (!decompressor) return nullptr;
  auto output = std::make_unique_for_overwrite<uint8_t[]>(output_size + kRowSlack);
  std::memset(output.get() + output_size, 0, kRowSlack);
  size_t used = 0, produced = 0;
  if (libdeflate_zlib_decompress_ex(decompressor.get(), stream.data(), stream.size(), output.get(),
                                    output_size, &used, &produced) != LIBDEFLATE_SUCCESS ||
      used != stream.size() || produced != output_size) {
    return nullptr;
  }
  return output;
}

// Leptonica's 8-bit lines hold pixel 0 in the most significant byte of their first word.
inline void set_line_byte(l_uint32* line, uint32_t x, uint8_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    reinterpret_cast<uint8_t*>(line)[x ^ 3] = value;
  } else {
    reinterpret_cast<uint8_t*>(line)[x] = value;
  }
}

void grey_row_from_grey(const uint8_t* pixels, uint32_t width, l_uint32* line) {
  uint32_t x = 0;
  for (; x + 4 <= width; x += 4) line[x / 4] = be32(pixels + x);
  for (; x < width; ++x) set_line_byte(line, x, pixels[x]);
}

// pixConvertRGBToLuminance: float weights 0.3, 0.5 and 0.2, summed in that order, plus 0.5,
// truncated. The scalar conversions look the products and the first sum up.
struct ColourTables {
  float red[256], green[256], blue[256];
  float red_green[256 * 256];    // red[r] + green[g] at [r << 8 | g], the same float sum
  uint8_t blend[256][256];       // [alpha][value]
  uint8_t grey_alpha[256][256];  // [alpha][grey]: blended, then the luminance of that grey
};

inline uint8_t luminance(const ColourTables& t, uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<uint8_t>(
      static_cast<l_int32>(t.red_green[unsigned{r} << 8 | g] + t.blue[b] + 0.5f));
}

// pixBlendWithGrayMask of the pixel over white, through pixAlphaBlendUniform.
uint8_t blend_channel(int value, int alpha) {
  const l_float32 fract = static_cast<l_float32>(alpha) / 255.;
  return static_cast<uint8_t>(static_cast<l_int32>((1.0 - fract) * 255 + fract * value));
}

ColourTables make_tables() {
  ColourTables t{};
  for (int i = 0; i < 256; ++i) {
    t.red[i] = 0.3f * i;
    t.green[i] = 0.5f * i;
    t.blue[i] = 0.2f * i;
  }
  for (int r = 0; r < 256; ++r) {
    for (int g = 0; g < 256; ++g) t.red_green[r << 8 | g] = t.red[r] + t.green[g];
  }
  for (int a = 0; a < 256; ++a) {
    for (int v = 0; v < 256; ++v) t.blend[a][v] = blend_channel(v, a);
  }
  for (int a = 0; a < 256; ++a) {
    for (int v = 0; v < 256; ++v) {
      const uint8_t c = t.blend[a][v];
      t.grey_alpha[a][v] = luminance(t, c, c, c);
    }
  }
  return t;
}

const ColourTables& tables() {
  static const auto* t = new ColourTables(make_tables());
  return *t;
}

}  // namespace

uint8_t blend_over_white(uint8_t value, uint8_t alpha) { return tables().blend[alpha][value]; }

#if defined(__SSE2__)
// Four pixels' luminance, their channels in the low three bytes of each 32-bit lane, as one
// Leptonica line word: the same float products and sums as the tables.
inline uint32_t luminance_word(__m128i rgb) {
  const __m128i low_byte = _mm_set1_epi32(0xff);
  const __m128 r = _mm_cvtepi32_ps(_mm_and_si128(rgb, low_byte));
  const __m128 g = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(rgb, 8), low_byte));
  const __m128 b = _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(rgb, 16), low_byte));
  const __m128 sum = _mm_add_ps(
      _mm_add_ps(_mm_add_ps(_mm_mul_ps(r, _mm_set1_ps(0.3f)), _mm_mul_ps(g, _mm_set1_ps(0.5f))),
                 _mm_mul_ps(b, _mm_set1_ps(0.2f))),
      _mm_set1_ps(0.5f));
  __m128i grey = _mm_cvttps_epi32(sum);
  grey = _mm_packus_epi16(_mm_packs_epi32(grey, grey), _mm_setzero_si128());
  return std::byteswap(static_cast<uint32_t>(_mm_cvtsi128_si32(grey)));
}
#endif

void grey_row_from_rgb(const uint8_t* pixels, uint32_t width, l_uint32* line) {
  uint32_t x = 0;
#if defined(__SSE2__)
  // Four pixels at a time; the fourth is read from one byte early, so nothing past the row is
  // touched.
  if constexpr (std::endian::native == std::endian::little) {
    for (; x + 4 <= width; x += 4, pixels += 12) {
      line[x / 4] = luminance_word(_mm_setr_epi32(
          static_cast<int>(le32(pixels)), static_cast<int>(le32(pixels + 3)),
          static_cast<int>(le32(pixels + 6)), static_cast<int>(le32(pixels + 8) >> 8)));
    }
  }
#endif
  const ColourTables& t = tables();
  for (; x < width; ++x, pixels += 3) {
    set_line_byte(line, x, luminance(t, pixels[0], pixels[1], pixels[2]));
  }
}

void grey_row_from_rgba(const uint8_t* pixels, uint32_t width, l_uint32* line) {
  const ColourTables& t = tables();
  uint32_t x = 0;
#if defined(__SSE2__)
  // Screenshots are opaque: four opaque pixels are blended to themselves, so only their
  // luminance is computed; others go through the tables.
  if constexpr (std::endian::native == std::endian::little) {
    for (; x + 4 <= width; x += 4, pixels += 16) {
      const __m128i rgba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
      if ((_mm_movemask_epi8(_mm_cmpeq_epi8(rgba, _mm_set1_epi8(-1))) & 0x8888) == 0x8888) {
        line[x / 4] = luminance_word(rgba);
        continue;
      }
      for (uint32_t i = 0; i < 4; ++i) {
        const uint8_t* pixel = pixels + 4 * i;
        const uint8_t* blend = t.blend[pixel[3]];
        set_line_byte(line, x + i, luminance(t, blend[pixel[0]], blend[pixel[1]], blend[pixel[2]]));
      }
    }
  }
#endif
  for (; x < width; ++x, pixels += 4) {
    const uint8_t* blend = t.blend[pixels[3]];
    set_line_byte(line, x, luminance(t, blend[pixels[0]], blend[pixels[1]], blend[pixels[2]]));
  }
}

// Leptonica reads grey + alpha as RGBA with three equal channels.
void grey_row_from_grey_alpha(const uint8_t* pixels, uint32_t width, l_uint32* line) {
  const ColourTables& t = tables();
  for (uint32_t x = 0; x < width; ++x, pixels += 2) {
    set_line_byte(line, x, t.grey_alpha[pixels[1]][pixels[0]]);
  }
}

PixPtr decode_png_grey(std::span<const uint8_t> data) try {
  std::optional<PngLayout> png = read_chunks(data);
  if (!png) return nullptr;
  const size_t row_bytes = size_t{png->width} * png->channels;
  const size_t stride = row_bytes + 1;  // each row starts with its filter type
  std::unique_ptr<uint8_t[]> rows = inflate_image_data(*png, stride * png->height);
  if (!rows) return nullptr;

  PixPtr pix(pixCreate(static_cast<l_int32>(png->width), static_cast<l_int32>(png->height), 8));
  if (!pix) return nullptr;
  pixSetResolution(pix.get(), png->xres, png->yres);
  pixSetInputFormat(pix.get(), IFF_PNG);
  auto* convert = png->colour_type == 0   ? grey_row_from_grey
                  : png->colour_type == 2 ? grey_row_from_rgb
                  : png->colour_type == 4 ? grey_row_from_grey_alpha
                                          : grey_row_from_rgba;
  tables();  // built before the loop, not inside it
  const std::vector<uint8_t> zero_row(row_bytes + kRowSlack, 0);
  const uint8_t* previous = zero_row.data();
  l_uint32* line = pixGetData(pix.get());
  const l_int32 wpl = pixGetWpl(pix.get());
  for (uint32_t y = 0; y < png->height;) {
    uint8_t* row = rows.get() + y * stride;
    uint8_t* next = row + stride;
    if (y + 1 < png->height && row[0] == 4 && next[0] == 4 &&
        unfilter_paeth_rows(row + 1, next + 1, previous, row_bytes, png->channels)) {
      convert(row + 1, png->width, line);
      convert(next + 1, png->width, line + wpl);
      previous = next + 1;
      y += 2;
      line += 2 * wpl;
      continue;
    }
    if (!unfilter_row(row[0], row + 1, previous, row_bytes, png->channels)) return nullptr;
    convert(row + 1, png->width, line);
    previous = row + 1;
    y += 1;
    line += wpl;
  }
  return pix;
} catch (const std::bad_alloc&) {
  return nullptr;  // the general path decides, as for any other file this one declines
}

}  // namespace quorin::vision_bridge
