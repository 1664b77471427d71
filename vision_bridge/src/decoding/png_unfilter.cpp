#include "decoding/png_unfilter.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quorin::vision_bridge {
namespace {

void unfilter_sub(uint8_t* row, size_t n, unsigned bpp) {
  for (size_t i = bpp; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
}

void unfilter_up(uint8_t* row, const uint8_t* previous, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(previous + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_add_epi8(a, b));
  }
#endif
  for (; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + previous[i]);
}

void unfilter_average(uint8_t* row, const uint8_t* previous, size_t n, unsigned bpp) {
  for (size_t i = 0; i < bpp && i < n; ++i)
    row[i] = static_cast<uint8_t>(row[i] + (previous[i] >> 1));
  for (size_t i = bpp; i < n; ++i) {
    row[i] = static_cast<uint8_t>(row[i] + ((row[i - bpp] + previous[i]) >> 1));
  }
}

// The predictor without branches: the nearest of left, above and upper left, ties in that order.
inline int paeth_predictor(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  const int nearer = pa <= pb ? a : b;
  const int nearer_distance = pa <= pb ? pa : pb;
  return nearer_distance <= pc ? nearer : c;
}

void unfilter_paeth_bytes(uint8_t* row, const uint8_t* previous, size_t n, unsigned bpp) {
  for (size_t i = 0; i < bpp && i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + previous[i]);
  for (size_t i = bpp; i < n; ++i) {
    row[i] = static_cast<uint8_t>(row[i] +
                                  paeth_predictor(row[i - bpp], previous[i], previous[i - bpp]));
  }
}

#if defined(__SSE2__)
// Three- and four-byte pixels one pixel at a time, its channels side by side in 16-bit lanes.
// Loads take four bytes even for three-byte pixels (the fourth lane is ignored): a narrower
// load would go through the stack and stall. Stores write the pixel's bytes only.
inline __m128i load_pixel(const uint8_t* p) {
  uint32_t v = 0;
  std::memcpy(&v, p, 4);
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), _mm_setzero_si128());
}

template <unsigned bpp>
inline void store_pixel(uint8_t* p, __m128i v) {
  const uint32_t packed = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
  std::memcpy(p, &packed, bpp);
}

inline __m128i abs_epi16(__m128i v) {
  return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

inline __m128i select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// The predictor lane by lane, for channels held in 16-bit lanes.
inline __m128i paeth_prediction(__m128i a, __m128i b, __m128i c) {
  const __m128i pa = abs_epi16(_mm_sub_epi16(b, c));
  const __m128i pb = abs_epi16(_mm_sub_epi16(a, c));
  const __m128i pc = abs_epi16(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
  const __m128i nearer = select(_mm_cmpgt_epi16(pa, pb), b, a);
  const __m128i nearer_distance = _mm_min_epi16(pa, pb);
  return select(_mm_cmpgt_epi16(nearer_distance, pc), c, nearer);
}

// A bytewise add wraps each channel at 256 and leaves the zero high bytes of the lanes alone.
inline __m128i add_channels(__m128i filtered, __m128i prediction) {
  return _mm_add_epi8(filtered, prediction);
}

template <unsigned bpp>
void unfilter_paeth_pixels(uint8_t* row, const uint8_t* previous, size_t n) {
  __m128i a = _mm_setzero_si128(), c = _mm_setzero_si128();
  size_t i = 0;
  // Four-byte loads stay inside the row; the last three-byte pixel is done bytewise.
  for (; i + 4 <= n; i += bpp) {
    const __m128i b = load_pixel(previous + i);
    a = add_channels(load_pixel(row + i), paeth_prediction(a, b, c));
    store_pixel<bpp>(row + i, a);
    c = b;
  }
  for (; i < n; ++i) {
    const int left = i >= bpp ? row[i - bpp] : 0, upper_left = i >= bpp ? previous[i - bpp] : 0;
    row[i] = static_cast<uint8_t>(row[i] + paeth_predictor(left, previous[i], upper_left));
  }
}

// Two Paeth rows at once, the second one pixel behind the first in the upper half of the
// registers: each pixel waits for its left neighbour, so one row alone leaves the processor idle
// most of the time. Pixel x of the first row is the second row's pixel above once it is done.
template <unsigned bpp>
void unfilter_paeth_pair(uint8_t* first, uint8_t* second, const uint8_t* previous, size_t width) {
  const __m128i low_half = _mm_set_epi32(0, 0, -1, -1);
  // Step 0: the first row's pixel 0 alone; the upper half starts from zero neighbours.
  __m128i c = load_pixel(previous);  // this step's b, the next one's c
  __m128i a = _mm_and_si128(add_channels(load_pixel(first), paeth_prediction(_mm_setzero_si128(), c,
                                                                             _mm_setzero_si128())),
                            low_half);
  store_pixel<bpp>(first, a);
  for (size_t x = 1; x < width; ++x) {
    const __m128i b = _mm_unpacklo_epi64(load_pixel(previous + x * bpp), a);
    const __m128i filtered =
        _mm_unpacklo_epi64(load_pixel(first + x * bpp), load_pixel(second + (x - 1) * bpp));
    a = add_channels(filtered, paeth_prediction(a, b, c));
    store_pixel<bpp>(first + x * bpp, a);
    store_pixel<bpp>(second + (x - 1) * bpp, _mm_srli_si128(a, 8));
    c = b;
  }
  // The second row's last pixel alone.
  const __m128i b = _mm_unpacklo_epi64(_mm_setzero_si128(), a);
  const __m128i filtered =
      _mm_unpacklo_epi64(_mm_setzero_si128(), load_pixel(second + (width - 1) * bpp));
  a = add_channels(filtered, paeth_prediction(a, b, c));
  store_pixel<bpp>(second + (width - 1) * bpp, _mm_srli_si128(a, 8));
}
#endif

}  // namespace

bool unfilter_paeth_rows(uint8_t* first, uint8_t* second, const uint8_t* previous, size_t row_bytes,
                         unsigned pixel_bytes) {
#if defined(__SSE2__)
  if (pixel_bytes == 3) {
    unfilter_paeth_pair<3>(first, second, previous, row_bytes / 3);
    return true;
  }
  if (pixel_bytes == 4) {
    unfilter_paeth_pair<4>(first, second, previous, row_bytes / 4);
    return true;
  }
#endif
  (void)first, (void)second, (void)previous, (void)row_bytes, (void)pixel_bytes;
  return false;
}

bool unfilter_row(uint8_t filter, uint8_t* row, const uint8_t* previous, size_t row_bytes,
                  unsigned pixel_bytes) {
  switch (filter) {
    case 0:
      return true;
    case 1:
      unfilter_sub(row, row_bytes, pixel_bytes);
      return true;
    case 2:
      unfilter_up(row, previous, row_bytes);
      return true;
    case 3:
      unfilter_average(row, previous, row_bytes, pixel_bytes);
      return true;
    case 4:
#if defined(__SSE2__)
      if (pixel_bytes == 3) {
        unfilter_paeth_pixels<3>(row, previous, row_bytes);
        return true;
      }
      if (pixel_bytes == 4) {
        unfilter_paeth_pixels<4>(row, previous, row_bytes);
        return true;
      }
#endif
      unfilter_paeth_bytes(row, previous, row_bytes, pixel_bytes);
      return true;
    default:
      return false;
  }
}

}  // namespace quorin::vision_bridge
