#include "layout/page_layout.h"

#include <algorithm>
#include <memory>

#include "layout/lines_outside.h"

namespace quorin::vision_bridge {
namespace {

// The rectangle the engine reads for a word group: its box stretched to the row's ascender and
// descender lines around the baseline, padded by the engine's 4 px, within the image.
Rect piece_rect(const tesseract::PageIterator& it, int image_width, int image_height) {
  constexpr auto kWord = tesseract::RIL_WORD;
  constexpr int kPadding = 4;
  Rect r;
  it.BoundingBox(kWord, &r.left, &r.top, &r.right, &r.bottom);
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  if (it.Baseline(kWord, &x1, &y1, &x2, &y2)) {
    float row_height = 0, descenders = 0, ascenders = 0;
    it.RowAttributes(&row_height, &descenders, &ascenders);
    const float x_height = row_height - ascenders + descenders;
    const double centre = (r.left + r.right) / 2;
    const double baseline_y =
        x2 != x1 ? y1 + (y2 - y1) * (centre - x1) / static_cast<double>(x2 - x1) : y1;
    // The engine works upwards from the bottom edge; so does this, to round as it does.
    const float baseline = static_cast<float>(image_height - baseline_y);
    const int lowest = static_cast<int>(baseline + descenders);
    const int highest = static_cast<int>(baseline + x_height + ascenders);
    r.bottom = std::max(r.bottom, image_height - lowest);
    r.top = std::min(r.top, image_height - highest);
  }
  r.left = std::max(0, r.left - kPadding);
  r.top = std::max(0, r.top - kPadding);
  r.right = std::min(image_width, r.right + kPadding);
  r.bottom = std::min(image_height, r.bottom + kPadding);
  return r;
}

// Clears the engine's page and mode on every exit so the next image starts clean.
struct PageScope {
  tesseract::TessBaseAPI& engine;
  ~PageScope() {
    engine.Clear();
    engine.SetPageSegMode(tesseract::PSM_AUTO);
  }
};

// The text lines of the engine's page in the given segmentation mode; `thresholded` receives the
// binary page the engine laid out when asked for.
std::vector<LineLayout> lines_in_mode(tesseract::TessBaseAPI& engine, Pix* page,
                                      tesseract::PageSegMode mode, PixPtr* thresholded) {
  engine.Clear();
  engine.SetPageSegMode(mode);
  engine.SetImage(page);
  std::vector<LineLayout> lines;
  std::unique_ptr<tesseract::PageIterator> it(engine.AnalyseLayout(true));
  if (thresholded != nullptr) thresholded->reset(engine.GetThresholdedImage());
  if (!it) return lines;  // an empty page
  it->SetBoundingBoxComponents(true, true);
  const int width = pixGetWidth(page);
  const int height = pixGetHeight(page);
  constexpr auto kLine = tesseract::RIL_TEXTLINE;
  constexpr auto kWord = tesseract::RIL_WORD;
  do {
    if (it->Empty(kLine)) continue;  // a block without text, such as a picture
    LineLayout line;
    it->BoundingBox(kLine, &line.box.left, &line.box.top, &line.box.right, &line.box.bottom);
    do {
      const Rect piece = piece_rect(*it, width, height);
      if (piece.right > piece.left && piece.bottom > piece.top) line.pieces.push_back(piece);
    } while (!it->IsAtFinalElement(kLine, kWord) && it->Next(kWord));
    lines.push_back(std::move(line));
  } while (it->Next(kLine));
  return lines;
}

}  // namespace

std::vector<LineLayout> analyse_layout(tesseract::TessBaseAPI& engine, Pix* page) {
  PageScope scope{engine};
  pixSetResolution(page, kScreenDpi, kScreenDpi);
  PixPtr binary;
  std::vector<LineLayout> lines = lines_in_mode(engine, page, tesseract::PSM_AUTO, &binary);
  split_columns_taken_for_vertical_lines(binary.get(), lines);
  // The column finder leaves out what does not fit its columns: narrow table columns, cells on
  // coloured rows, gutters. The sparse mode finds every line on its own, so where the page
  // keeps ink outside the lines found, its lines there are added.
  if (binary && ink_outside_lines(binary.get(), lines)) {
    add_lines_outside(lines, lines_in_mode(engine, page, tesseract::PSM_SPARSE_TEXT, nullptr));
  }
  return lines;
}

}  // namespace quorin::vision_bridge
