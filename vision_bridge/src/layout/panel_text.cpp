#include "layout/panel_text.h"

#include <algorithm>
#include <array>
#include <cmath>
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
// A panel is mostly its own shade: at least this share of its box is foreground on the page. The
// box of a large bold glyph, whose strokes are as wide as a small panel, is mostly the page's.
constexpr double kPanelShare = 0.6;
// The least difference of the two shades' means, of 255, for a panel to hold text.
constexpr double kShadeContrast = 48.0;
// Text on a panel is two tight shades (the panel's, and the text's with its smoothed edges); a
// gradient or a photograph spreads over its range. The shades' means must lie this many times
// their two spreads apart.
constexpr double kShadeSeparation = 2.0;
// The most of the box's edge pixels that may be marks: a rounded panel's corners.
constexpr double kMostOnEdges = 0.2;

// The threshold of greatest between-class variance of the histogram, and whether the pixels at
// or below it are the smaller share; a threshold of -1 when the two shades are too close or too
// spread to be text on a panel.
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
  double best_mean_below = 0, best_mean_above = 0;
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
      best_mean_below = mean_below;
      best_mean_above = mean_above;
    }
  }
  if (best.threshold < 0 || best_gap < kShadeContrast) return Split{};
  double spread_below = 0, spread_above = 0;
  for (int level = 0; level < 256; ++level) {
    if (level <= best.threshold) {
      spread_below += counts[level] * (level - best_mean_below) * (level - best_mean_below);
    } else {
      spread_above += counts[level] * (level - best_mean_above) * (level - best_mean_above);
    }
  }
  spread_below = std::sqrt(spread_below / best_below);
  spread_above = std::sqrt(spread_above / (total - best_below));
  if (best_gap < kShadeSeparation * (spread_below + spread_above)) return Split{};
  best.dark_is_smaller = best_below < total / 2;
  return best;
}

// Text on a panel keeps its distance from the panel's edges; the other shade in the box of a bold
// glyph's stroke is the page around the stroke, along the box's edges.
bool marks_inside(Pix* marks) {
  const int w = pixGetWidth(marks);
  const int h = pixGetHeight(marks);
  int on_edges = 0;
  for (int x = 0; x < w; ++x) {
    l_uint32 top = 0, bottom = 0;
    pixGetPixel(marks, x, 0, &top);
    pixGetPixel(marks, x, h - 1, &bottom);
    on_edges += static_cast<int>(top + bottom);
  }
  for (int y = 1; y + 1 < h; ++y) {
    l_uint32 left = 0, right = 0;
    pixGetPixel(marks, 0, y, &left);
    pixGetPixel(marks, w - 1, y, &right);
    on_edges += static_cast<int>(left + right);
  }
  return on_edges <= kMostOnEdges * 2 * (w + h);
}

}  // namespace

void threshold_panels_again(Pix* grey, Pix* binary) {
  if (grey == nullptr || binary == nullptr || pixGetDepth(binary) != 1) return;
  PixPtr reduced(pixReduceRankBinaryCascade(binary, 4, 4, 0, 0));
  if (!reduced) return;
  // Closed first, so that the digits of a narrow cell, which cut it nearly through, do not split
  // it into strips of one shade.
  PixPtr closed(pixCloseSafeBrick(nullptr, reduced.get(), kSmallestPanel, kSmallestPanel));
  if (!closed) return;
  PixPtr solid(pixOpenBrick(nullptr, closed.get(), kSmallestPanel, kSmallestPanel));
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
    l_int32 solid_pixels = 0;
    if (pixCountPixelsInRect(binary, box.get(), &solid_pixels, nullptr) != 0 ||
        solid_pixels < kPanelShare * w * h) {
      continue;
    }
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
    if (!marks_inside(marks.get())) continue;
    pixRasterop(binary, x, y, w, h, PIX_SRC, marks.get(), 0, 0);
  }
}

}  // namespace quorin::vision_bridge
