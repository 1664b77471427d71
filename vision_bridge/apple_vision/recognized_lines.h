#pragma once
// Internal: copying the bridge's records into owned lines.

#include <cstdint>
#include <vector>

#include "apple_vision/recognize_text.h"
#include "vision_bridge.h"

namespace quorin::apple_vision {

// Copies `count` records in order; a NULL text becomes "". Does not release the records.
std::vector<RecognizedText> copy_recognized_lines(const VNRecognizedTextRaw* records,
                                                  int64_t count);

}  // namespace quorin::apple_vision
