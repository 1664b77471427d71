#include "layout/page_binary.h"

#include "layout/panel_text.h"

#include <array>
#include <cstdint>

namespace quorin::vision_bridge {
namespace {

constexpr int kLevels = 256;
using Histogram = std::array<int, kLevels>;

// Leptonica keeps a row of an 8-bit image as 32-bit words, pixel 0 in the most significant byte.
int pixel_of_word(l_uint32 word, int index) { return (word >> (24 - 8 * index)) & 0xff; }

Histogram histogram_of(Pix* grey) {
  // Four counts, merged at the end, so that runs of one value do not wait on one counter.
  std::array<Histogram, 4> counts{};
  const int width = pixGetWidth(grey);
  const int height = pixGetHeight(grey);
  const int wpl = pixGetWpl(grey);
  const int whole_words = width / 4;
  const l_uint32* data = pixGetData(grey);
  for (int y = 0; y < height; ++y) {
    const l_uint32* row = data + static_cast<size_t>(y) * wpl;
    for (int i = 0; i < whole_words; ++i) {
      const l_uint32 word = row[i];
      ++counts[0][word >> 24];
      ++counts[1][(word >> 16) & 0xff];
      ++counts[2][(word >> 8) & 0xff];
      ++counts[3][word & 0xff];
    }
    for (int x = whole_words * 4; x < width; ++x) ++counts[0][pixel_of_word(row[x / 4], x % 4)];
  }
  Histogram total{};
  for (const Histogram& count : counts) {
    for (int level = 0; level < kLevels; ++level) total[level] += count[level];
  }
  return total;
}

// Which pixels are foreground: those above the threshold (light text on a dark page) or those
// at or below it; none at all for a page of one value.
struct Foreground {
  int threshold = -1;
  bool above = false;
  bool none = true;
};

// The engine's choice, in its arithmetic: the threshold of greatest between-class variance, and
// the foreground on the side that holds the smaller share of the page.
Foreground choose_foreground(const Histogram& histogram) {
  int total = 0;
  double total_mean_sum = 0.0;
  for (int level = 0; level < kLevels; ++level) {
    total += histogram[level];
    total_mean_sum += static_cast<double>(level) * histogram[level];
  }
  int best_threshold = -1;
  int best_below = 0;
  double best_variance = 0.0;
  int below = 0;
  double below_sum = 0.0;
  for (int level = 0; level < kLevels - 1; ++level) {
    below += histogram[level];
    below_sum += level * static_cast<double>(histogram[level]);
    if (below == 0) continue;
    const int above = total - below;
    if (above == 0) break;
    const double mean_below = below_sum / below;
    const double mean_above = (total_mean_sum - below_sum) / above;
    double variance = mean_above - mean_below;
    variance *= variance * below * above;
    if (best_threshold < 0 || variance > best_variance) {
      best_variance = variance;
      best_threshold = level;
      best_below = below;
    }
  }
  if (best_below == 0 || best_below == total) return Foreground{};
  Foreground foreground{.threshold = best_threshold, .above = false, .none = false};
  if (best_below > total * 0.75) {
    foreground.above = true;  // a dark page
  } else if (best_below >= total * 0.25) {
    // Neither side is clearly the background: the foreground is the smaller one.
    foreground.above = !(best_below < total * 0.5);
  }
  return foreground;
}

}  // namespace

PixPtr engine_binary_image(Pix* grey) {
  if (grey == nullptr || pixGetDepth(grey) != 8 || pixGetColormap(grey) != nullptr) return nullptr;
  const int width = pixGetWidth(grey);
  const int height = pixGetHeight(grey);
  PixPtr binary(pixCreate(width, height, 1));
  if (!binary) return nullptr;
  pixCopyResolution(binary.get(), grey);
  const Foreground foreground = choose_foreground(histogram_of(grey));
  if (foreground.none) return binary;

  std::array<l_uint32, kLevels> is_foreground{};
  for (int level = 0; level < kLevels; ++level) {
    is_foreground[level] = (level > foreground.threshold) == foreground.above ? 1 : 0;
  }
  // Four grey pixels (one word) make four bits, most significant first.
  auto bits_of_word = [&](l_uint32 word) {
    return is_foreground[word >> 24] << 3 | is_foreground[(word >> 16) & 0xff] << 2 |
           is_foreground[(word >> 8) & 0xff] << 1 | is_foreground[word & 0xff];
  };
  const int grey_wpl = pixGetWpl(grey);
  const int binary_wpl = pixGetWpl(binary.get());
  const int whole_words = width / 32;
  const int rest = width % 32;
  // The rest's bits beyond the width stay clear, as the engine leaves them.
  const l_uint32 rest_mask = rest == 0 ? 0 : ~l_uint32{0} << (32 - rest);
  const l_uint32* grey_data = pixGetData(grey);
  l_uint32* binary_data = pixGetData(binary.get());
  for (int y = 0; y < height; ++y) {
    const l_uint32* in = grey_data + static_cast<size_t>(y) * grey_wpl;
    l_uint32* out = binary_data + static_cast<size_t>(y) * binary_wpl;
    for (int i = 0; i < whole_words; ++i, in += 8) {
      l_uint32 bits = 0;
      for (int j = 0; j < 8; ++j) bits = bits << 4 | bits_of_word(in[j]);
      out[i] = bits;
    }
    if (rest != 0) {
      // The grey row's last word may hold bytes past the width: only whole words are read.
      l_uint32 bits = 0;
      const int words = (rest + 3) / 4;
      for (int j = 0; j < 8; ++j) bits = bits << 4 | (j < words ? bits_of_word(in[j]) : 0);
      out[whole_words] = bits & rest_mask;
    }
  }
  threshold_panels_again(grey, binary.get());
  return binary;
}

}  // namespace quorin::vision_bridge
