#pragma once
// Text recognition of image files as ordered segments, on the device.

#include <filesystem>
#include <vector>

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

  // The same, and meanwhile the first images_prepared_ahead() of `next_images` (in the order
  // they will be asked for) are recognised ahead for this thread's later extract_text of them,
  // which uses that work only when the file is still the same one.
  static Result<OcrResult> extract_text(const std::filesystem::path& path,
                                        const std::vector<std::filesystem::path>& next_images);

  // How many images extract_text recognises ahead at most.
  static size_t images_prepared_ahead();

  // Lets go of what was prepared for this thread's extract_text of `path` if it was not used.
  static void drop_prepared_image(const std::filesystem::path& path);
};

}  // namespace quorin
