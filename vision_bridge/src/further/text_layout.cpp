/*
 * Runs the text engine over a grey image and turns its lines and symbols into boxes normalised to
 * the whole image. It also maps a normalised region of interest, with a bottom-left origin, to the
 * top-left pixel rectangle the engine is limited to. find_text_lines obtains the fast engine, sets
 * the image and the optional rectangle, recognises, then walks the result symbol by symbol,
 * opening a line record at each line start. The engine is cleared when the call ends, on every
 * return path.
 */
#include "further/text_layout.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "layout/page_layout.h"
#include "recognition/text_engine.h"

namespace quorin::vision_bridge::further {
namespace {

// Clears the engine on every exit from find_text_lines, so this image and rectangle do not remain
// set on the engine after the call.
struct ClearOnExit {
  tesseract::TessBaseAPI* engine;
  ~ClearOnExit() { engine->Clear(); }
};

// Converts the engine's percentages: 87.5 becomes 0.875, and anything outside 0..100 clamps to 0
// or 1.
float unit_confidence(float percent) { return std::clamp(percent / 100.0f, 0.0f, 1.0f); }

}  // namespace

std::optional<PixelRegion> region_in_pixels(double x, double y, double w, double h, int width,
                                            int height) {
  const bool finite = std::isfinite(x) && std::isfinite(y) && std::isfinite(w) && std::isfinite(h);
  // The slack tolerates rounding in sums such as x + w that should equal exactly 1.
  constexpr double kSlack = 1e-9;
  if (!finite || w <= 0.0 || h <= 0.0 || x < -kSlack || y < -kSlack || x + w > 1.0 + kSlack ||
      y + h > 1.0 + kSlack) {
    return std::nullopt;
  }
  const int left = std::clamp(static_cast<int>(std::floor(x * width)), 0, width);
  const int right = std::clamp(static_cast<int>(std::ceil((x + w) * width)), 0, width);
  // Rows count downwards, so the y axis is flipped. With height 100, y = 0.1 and h = 0.2, top is
  // floor(70) = 70 and bottom is ceil(90) = 90.
  const int top = std::clamp(static_cast<int>(std::floor((1.0 - y - h) * height)), 0, height);
  const int bottom = std::clamp(static_cast<int>(std::ceil((1.0 - y) * height)), 0, height);
  // After rounding and clamping, a region can still collapse to zero width or height, and it is
  // refused then.
  if (right <= left || bottom <= top) return std::nullopt;
  return PixelRegion{.left = left, .top = top, .width = right - left, .height = bottom - top};
}

bool find_text_lines(Pix* grey, bool with_character_boxes, std::optional<PixelRegion> region,
                     std::vector<TextLineLayout>& lines, std::string& error) {
  // Finding lines and characters needs no dictionaries: the fast engine without them.
  tesseract::TessBaseAPI* engine = engine_for({.accurate = false, .language_correction = false});
  if (engine == nullptr) {
    error = "the text recognition engine could not be initialised";
    return false;
  }
  ClearOnExit clear{engine};
  pixSetResolution(grey, kScreenDpi, kScreenDpi);
  engine->SetImage(grey);
  // The rectangle limits what is recognised. Boxes are still normalised against the full image
  // size taken below.
  if (region) engine->SetRectangle(region->left, region->top, region->width, region->height);
  if (engine->Recognize(nullptr) != 0) {
    error = "the text recognition engine could not read the image";
    return false;
  }

  const cv::Size size(pixGetWidth(grey), pixGetHeight(grey));
  // The engine gives left, top, right and bottom edges, which are turned into an origin, a width
  // and a height before normalising.
  auto box_of = [&](int left, int top, int right, int bottom) {
    return normalise(cv::Rect2d(left, top, right - left, bottom - top), size);
  };
  std::unique_ptr<tesseract::ResultIterator> it(engine->GetIterator());
  // No iterator means nothing was found, which counts as success with no lines.
  if (!it) return true;
  // Walk the symbols; each one that begins a line opens that line's record.
  constexpr auto kLine = tesseract::RIL_TEXTLINE;
  constexpr auto kSymbol = tesseract::RIL_SYMBOL;
  do {
    // In a do-while loop, continue still evaluates Next, so skipping an empty symbol moves on to
    // the next one.
    if (it->Empty(kSymbol)) continue;
    int left = 0, top = 0, right = 0, bottom = 0;
    // The lines.empty() test makes the first non-empty symbol open a line even when it is not
    // flagged as a line start, so lines.back() below is always valid.
    if (lines.empty() || it->IsAtBeginningOf(kLine)) {
      // When the line's box cannot be read, the whole symbol is skipped, including its character
      // box.
      if (!it->BoundingBox(kLine, &left, &top, &right, &bottom)) continue;
      lines.push_back(TextLineLayout{.box = box_of(left, top, right, bottom),
                                     .confidence = unit_confidence(it->Confidence(kLine))});
    }
    if (with_character_boxes && it->BoundingBox(kSymbol, &left, &top, &right, &bottom)) {
      lines.back().characters.push_back(
          CharacterBox{.box = box_of(left, top, right, bottom),
                       .confidence = unit_confidence(it->Confidence(kSymbol))});
    }
  } while (it->Next(kSymbol));
  return true;
}

}  // namespace quorin::vision_bridge::further
