/*
 * Converts recognised text lines into an OcrResult and puts OcrService's static calls in front of
 * the text recognizer. extract_text builds a recognizer with fixed settings and passes the paths
 * as native strings. Each returned line becomes one segment through segments_from_lines, and a
 * recognizer failure becomes a message naming the path and the cause. The prepare-ahead calls pass
 * straight through to the recognizer's own per-path state.
 */
#include "ocr/ocr_service.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/text.h"
#include "ocr/ocr_segments.h"

namespace quorin {
namespace {

// JSON has no number for NaN or infinity, so such coordinates are written as null; the test's NaN
// x comes out as "x":null.
Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

}  // namespace

OcrResult segments_from_lines(const std::vector<apple_vision::RecognizedText>& lines) {
  OcrResult result;
  result.segments.reserve(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    const apple_vision::RecognizedText& line = lines[i];
    // A sorted-key map gives the keys in the order "height", "width", "x", "y".
    Json region = Json::object();
    region["x"] = finite_or_null(line.x);
    region["y"] = finite_or_null(line.y);
    region["width"] = finite_or_null(line.width);
    region["height"] = finite_or_null(line.height);
    // Indexes past INT32_MAX all get INT32_MAX, so the int32 sort order stays non-decreasing and
    // never wraps to a negative value.
    constexpr size_t kMaxSortOrder = std::numeric_limits<int32_t>::max();
    // The float confidence is widened to double as it stands, so 0.3f is written as
    // 0.30000001192092896, not 0.3.
    result.segments.push_back(OcrTextSegment{
        .text = line.text,
        .language = std::nullopt,
        .confidence = static_cast<double>(line.confidence),
        .region = OrderedJson(region),
        .sort_order = static_cast<int32_t>(std::min(i, kMaxSortOrder)),
    });
  }
  return result;
}

Result<OcrResult> OcrService::extract_text(const std::filesystem::path& path) {
  // With an empty list nothing is recognised ahead.
  return extract_text(path, std::vector<std::filesystem::path>());
}

Result<OcrResult> OcrService::extract_text(const std::filesystem::path& path,
                                           const std::vector<std::filesystem::path>& next_images) {
  const apple_vision::TextRecognizer recognizer{.recognition_level = 1,
                                                .uses_language_correction = true};
  std::vector<std::string> next;
  next.reserve(next_images.size());
  for (const std::filesystem::path& image : next_images) next.push_back(image.native());
  auto lines = recognizer.recognize_in_path(path.native(), next);
  // The path goes through path_text, so a path that is not valid UTF-8 still prints (the test
  // shows the bad byte replaced).
  if (!lines) return fail("Vision OCR failed for {}: {}", path_text(path), lines.error().display());
  return segments_from_lines(*lines);
}

size_t OcrService::images_prepared_ahead() {
  return apple_vision::TextRecognizer::images_prepared_ahead();
}

void OcrService::drop_prepared_image(const std::filesystem::path& path) {
  apple_vision::TextRecognizer::drop_prepared(path.native());
}

}  // namespace quorin
