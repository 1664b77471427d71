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
  // bridge's memory is released before this returns. With `next_paths` (paths as bytes, in the
  // order they will be recognised), the bridge recognises the first images_prepared_ahead() of
  // them ahead, for this thread's later recognitions of them with these options.
  std::expected<std::vector<RecognizedText>, VisionError> recognize_in_path(
      std::string_view path, const std::vector<std::string>& next_paths = {}) const;

  // How many images the bridge recognises ahead at most.
  static size_t images_prepared_ahead();

  // Drops what the bridge prepared for this thread's recognition of `path`, if it was not used.
  static void drop_prepared(std::string_view path);
};

}  // namespace quorin::apple_vision
