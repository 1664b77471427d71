#pragma once
// Text recognition through the bridge's C interface, with owned results.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "apple_vision/error.h"

namespace quorin::apple_vision {

// One recognised line; the box is normalised to the image with the origin at the bottom left.
struct RecognizedText {
  std::string text;
  float confidence = 0.0f;
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
};

// The options of one recognition. Stateless apart from them; safe to use from several threads.
struct TextRecognizer {
  uint8_t recognition_level = 1;  // a VNRecognitionLevelRaw raw value: 0 fast, 1 accurate
  bool uses_language_correction = true;

  // `path` is the file's path as bytes. Lines come back in the engine's reading order; the
  // bridge's memory is released before this returns. With `next_path` (a path as bytes, empty for
  // none), the bridge prepares that image while this one's lines are read, for this thread's next
  // recognition of it.
  std::expected<std::vector<RecognizedText>, VisionError> recognize_in_path(
      std::string_view path, std::string_view next_path = {}) const;

  // Drops what the bridge prepared for this thread's recognition of `path`, if it was not used.
  static void drop_prepared(std::string_view path);
};

}  // namespace quorin::apple_vision
