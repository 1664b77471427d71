#pragma once
// Internal: recognised lines as ordered segments.

#include <vector>

#include "apple_vision/recognize_text.h"
#include "model/ocr_types.h"

namespace quorin {

// One segment per line, in order, with the line's index as its sort order (capped at INT32_MAX).
OcrResult segments_from_lines(const std::vector<apple_vision::RecognizedText>& lines);

}  // namespace quorin
