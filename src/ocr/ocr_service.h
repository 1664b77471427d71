#pragma once
// Text recognition of image files as ordered segments, on the device.

#include <filesystem>

#include "core/result.h"
#include "model/ocr_types.h"

namespace quorin {

// Holds no state; safe to call from several threads at once. A call blocks its thread for the
// whole recognition.
struct OcrService {
  // One segment per recognised line, in the engine's reading order, or the message
  // "Vision OCR failed for {path}: {reason}" (fixed wording; the engine is Tesseract, behind the
  // bridge). An image without text gives no segments.
  static Result<OcrResult> extract_text(const std::filesystem::path& path);
};

}  // namespace quorin
