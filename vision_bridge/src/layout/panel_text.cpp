#include "layout/panel_text.h"

#include <algorithm>
#include <array>
#include <memory>

namespace quorin::vision_bridge {
namespace {

struct BoxaDeleter {
  void operator()(Boxa* boxa) const { boxaDestroy(&boxa); }
};
struct BoxDeleter {
  void operator()(Box* box) const { boxDestroy(&box); }
};
struct NumaDeleter {
  void operator()(Numa* numa) const { numaDestroy(&numa); }
};

// Solid areas are looked for at a quarter of the page's size, where a pixel is set when its whole
// 4 x 4 block is: glyph strokes vanish, panels stay.
constexpr int kReduction = 4;
// The smallest panel, in reduced pixels each way (about 12 px): a table cell around one digit.
constexpr int kSmallestPanel = 3;
// The least difference of the two shades' means, of 255, for a panel to hold text.
constexpr double kShadeContrast = 48.0;

// The threshold of greatest between-class variance of the histogram, and whether the pixels at
// or below it are the smaller share; nullopt-like (-1) when the shades are too close for text.
struct Split {
  int threshold = -1;
  bool dark_is_smaller = false;
};

Split split_of(Numa* histogram) {
  std::array<double, 256> counts{};
  double total = 0, total_sum = 0;
  for (int level = 0; level < 256 && level < numaGetCount(histogram); ++level) {
    l_float32 value = 0;
    numaGetFValue(histogram, level, &value);
    counts[level] = value;
    total += value;
    total_sum += level * static_cast<double>(value);
  }
  Split best;
  double best_variance = 0, below = 0, below_sum = 0, best_below = 0, best_gap = 0;
  for (int level = 0; level < 255; ++level) {
    below += counts[level];
    below_sum += level * counts[level];
    if (below == 0 || below == total) continue;
    const double mean_below = below_sum / below;
    const double mean_above = (total_sum - below_sum) / (total - below);
    const double gap = mean_above - mean_below;
    const double variance = gap * gap * below * (total - below);
    if (variance > best_variance) {
      best_variance = variance;
      best.threshold = level;
      best_below = below;
      best_gap = gap;
    }
  }
  if (best.threshold < 0 || best_gap < kShadeContrast) return Split{};
  best.dark_is_smaller = best_below < total / 2;
  return best;
}

}  // namespace

void threshold_panels_again(Pix* grey, Pix* binary) {
  if (grey == nullptr || binary == nullptr || pixGetDepth(binary) != 1) return;
  PixPtr reduced(pixReduceRankBinaryCascade(binary, 4, 4, 0, 0));
  if (!reduced) return;
  PixPtr solid(pixOpenBrick(nullptr, reduced.get(), kSmallestPanel, kSmallestPanel));
  if (!solid) return;
  std::unique_ptr<Boxa, BoxaDeleter> areas(pixConnCompBB(solid.get(), 8));
  if (!areas) return;
  const int width = pixGetWidth(grey);
  const int height = pixGetHeight(grey);
  for (int i = 0; i < boxaGetCount(areas.get()); ++i) {
    l_int32 x = 0, y = 0, w = 0, h = 0;
    boxaGetBoxGeometry(areas.get(), i, &x, &y, &w, &h);
    // Back at full size: the area's whole blocks, so that nothing around the panel counts as
    // one of its shades (its text keeps its padding).
    x *= kReduction;
    y *= kReduction;
    w = std::min(width - x, w * kReduction);
    h = std::min(height - y, h * kReduction);
    std::unique_ptr<Box, BoxDeleter> box(boxCreate(x, y, w, h));
    if (!box) continue;
    std::unique_ptr<Numa, NumaDeleter> histogram(pixGetGrayHistogramInRect(grey, box.get(), 1));
    if (!histogram) continue;
    const Split split = split_of(histogram.get());
    if (split.threshold < 0) continue;  // one shade: a solid mark, kept as it is
    PixPtr crop(pixClipRectangle(grey, box.get(), nullptr));
    if (!crop) continue;
    // Leptonica sets the pixels below its threshold.
    PixPtr marks(pixThresholdToBinary(crop.get(), split.threshold + 1));
    if (!marks) continue;
    if (!split.dark_is_smaller) pixInvert(marks.get(), marks.get());
    pixRasterop(binary, x, y, w, h, PIX_SRC, marks.get(), 0, 0);
  }
}

}  // namespace quorin::vision_bridge
