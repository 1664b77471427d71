#pragma once
// The engine's page layout of an image: its text lines in reading order, each with the pieces
// the line model reads one at a time. The layout helper process and the in-process
// fallback both find it here.

#include <tesseract/baseapi.h>

#include <vector>

#include "decoding/pix.h"

namespace quorin::vision_bridge {

// Images are screen pixels at this resolution.
inline constexpr int kScreenDpi = 96;

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Rect&) const = default;
};

// One line of the page layout: its box, and the pieces the line model reads one at a time (the
// engine's word groups, usually the whole line), each as the image rectangle the engine itself
// would hand to the model.
struct LineLayout {
  Rect box;
  std::vector<Rect> pieces;
  bool operator==(const LineLayout&) const = default;
};

// The layout of `page` on `engine`, which must be in automatic page segmentation; the engine's
// page is cleared again before this returns. The engine cannot interrupt this call. `page` is
// the engine's binary image of a grey page (page_binary.h), which lays out exactly as the grey
// page does without thresholding it again, or the grey page itself.
std::vector<LineLayout> analyse_layout(tesseract::TessBaseAPI& engine, Pix* page);

}  // namespace quorin::vision_bridge
