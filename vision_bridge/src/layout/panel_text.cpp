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
// Solid areas narrower than this, in reduced pixels (about 12 px), are strokes.
constexpr int kSmallestPanel = 3;
// The smallest panel, in pixels: a table cell around a digit or two. Smaller solid areas are
// where the strokes of a large bold glyph meet.
constexpr int kPanelSide = 16;
constexpr int kPanelLength = 24;
// A panel is mostly its own shade: at least this share of its box is foreground on the page. The
// box of a large bold glyph, whose strokes are as wide as a small panel, is mostly the page's.
constexpr double kPanelShare = 0.75;
// The panel's own shade, within this many levels, covers at least kShadeShare of its box; a
// gradient or a photograph spreads over its range and is left alone.
constexpr int kShadeWidth = 8;
constexpr double kShadeShare = 0.4;
// A mark on a panel differs from the panel's shade by at least this much, of 255, either way:
// text of any colour, lighter or darker than the panel, and more than one colour on one panel.
constexpr int kMarkContrast = 48;
// The most of the box's edge pixels that may be marks: a rounded panel's corners.
constexpr double kMostOnEdges = 0.2;

// The panel's shade: the most common level of the histogram, or -1 when no level and its
// neighbours hold kShadeShare of it.
int panel_shade(Numa* histogram) {
  std::array<double, 256> counts{};
  double total = 0;
  for (int level = 0; level < 256 && level < numaGetCount(histogram); ++level) {
    l_float32 value = 0;
    numaGetFValue(histogram, level, &value);
    counts[level] = value;
    total += value;
  }
  const int mode = static_cast<int>(std::max_element(counts.begin(), counts.end()) - counts.begin());
  double near = 0;
  for (int level = std::max(0, mode - kShadeWidth); level <= std::min(255, mode + kShadeWidth);
       ++level) {
    near += counts[level];
  }
  return total > 0 && near >= kShadeShare * total ? mode : -1;
}

// The pixels of the crop that differ from `shade` by kMarkContrast or more, set.
PixPtr marks_on(Pix* crop, int shade) {
  PixPtr marks(pixCreate(pixGetWidth(crop), pixGetHeight(crop), 1));
  if (!marks) return nullptr;
  // Leptonica sets the pixels below its threshold.
  if (shade - kMarkContrast >= 0) {
    PixPtr darker(pixThresholdToBinary(crop, shade - kMarkContrast + 1));
    if (!darker) return nullptr;
    pixOr(marks.get(), marks.get(), darker.get());
  }
  if (shade + kMarkContrast <= 255) {
    PixPtr lighter(pixThresholdToBinary(crop, shade + kMarkContrast));
    if (!lighter) return nullptr;
    pixInvert(lighter.get(), lighter.get());
    pixOr(marks.get(), marks.get(), lighter.get());
  }
  return marks;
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

// The panel's edge beyond its whole blocks, up to one block wide, would stay a frame of ink that
// the layout reads as lines ("4 >", "x y" along a bubble's rounded corners): its pixels of the
// panel's shade are cleared there. Nothing is set, so the page around the panel stays as it is.
void clear_panel_rim(Pix* grey, Pix* binary, int x, int y, int w, int h, int shade) {
  const int left = std::max(0, x - kReduction);
  const int top = std::max(0, y - kReduction);
  const int right = std::min(pixGetWidth(grey), x + w + kReduction);
  const int bottom = std::min(pixGetHeight(grey), y + h + kReduction);
  std::unique_ptr<Box, BoxDeleter> box(boxCreate(left, top, right - left, bottom - top));
  PixPtr crop(box ? pixClipRectangle(grey, box.get(), nullptr) : nullptr);
  PixPtr page(box ? pixClipRectangle(binary, box.get(), nullptr) : nullptr);
  PixPtr differs = crop ? marks_on(crop.get(), shade) : nullptr;
  if (!page || !differs || pixAnd(page.get(), page.get(), differs.get()) == nullptr) return;
  pixRasterop(binary, left, top, right - left, bottom - top, PIX_SRC, page.get(), 0, 0);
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
    if (std::min(w, h) < kPanelSide || std::max(w, h) < kPanelLength) continue;
    std::unique_ptr<Box, BoxDeleter> box(boxCreate(x, y, w, h));
    if (!box) continue;
    l_int32 solid_pixels = 0;
    if (pixCountPixelsInRect(binary, box.get(), &solid_pixels, nullptr) != 0 ||
        solid_pixels < kPanelShare * w * h) {
      continue;
    }
    std::unique_ptr<Numa, NumaDeleter> histogram(pixGetGrayHistogramInRect(grey, box.get(), 1));
    if (!histogram) continue;
    const int shade = panel_shade(histogram.get());
    if (shade < 0) continue;
    PixPtr crop(pixClipRectangle(grey, box.get(), nullptr));
    PixPtr marks = crop ? marks_on(crop.get(), shade) : nullptr;
    if (!marks) continue;
    l_int32 marked = 0;
    pixCountPixels(marks.get(), &marked, nullptr);
    // Nothing on it (a solid mark, kept as it is), or more marks than panel (not a panel).
    if (marked == 0 || 2 * marked >= w * h || !marks_inside(marks.get())) continue;
    // What touches the box's edges is the page in a rounded panel's corners, not its text.
    PixPtr text(pixRemoveBorderConnComps(marks.get(), 8));
    if (!text) continue;
    clear_panel_rim(grey, binary, x, y, w, h, shade);
    pixRasterop(binary, x, y, w, h, PIX_SRC, text.get(), 0, 0);
  }
}

}  // namespace quorin::vision_bridge
