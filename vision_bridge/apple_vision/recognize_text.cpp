/*
 * Wraps the bridge's C recognition call. It checks the path, passes the path and the acceptable
 * next paths as C strings, and copies the returned records into owned RecognizedText values before
 * freeing them.
 */
#include "apple_vision/recognize_text.h"

#include <fmt/format.h>

#include "apple_vision/recognized_lines.h"
#include "core/text.h"
#include "vision_bridge.h"

namespace quorin::apple_vision {

std::vector<RecognizedText> copy_recognized_lines(const VNRecognizedTextRaw* records,
                                                  int64_t count) {
  std::vector<RecognizedText> lines;
  lines.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    const VNRecognizedTextRaw& record = records[i];
    // A null text becomes an empty string; other texts are copied with invalid UTF-8 replaced.
    lines.push_back(RecognizedText{
        .text = record.text != nullptr ? lossy_utf8(record.text) : std::string(),
        .confidence = record.confidence,
        .x = record.bbox_x,
        .y = record.bbox_y,
        .width = record.bbox_w,
        .height = record.bbox_h,
    });
  }
  return lines;
}

std::expected<std::vector<RecognizedText>, VisionError> TextRecognizer::recognize_in_path(
    std::string_view path, const std::vector<std::string>& next_paths) const {
  // The UTF-8 check comes before the NUL check, so a path that fails both reports non-UTF-8.
  if (!is_valid_utf8(path)) {
    return std::unexpected(VisionError{VisionError::InvalidArgument{"non-UTF-8 path"}});
  }
  // The position is a byte offset, so "/tmp\0/x.png" reports 4.
  if (size_t nul = path.find('\0'); nul != std::string_view::npos) {
    return std::unexpected(VisionError{VisionError::InvalidArgument{
        fmt::format("path NUL byte: nul byte found in provided data at position: {}", nul)}});
  }
  const std::string terminated(path);
  // A next path the bridge could not take as given is simply not prepared.
  std::vector<const char*> next;
  for (const std::string& next_path : next_paths) {
    if (!next_path.empty() && is_valid_utf8(next_path) &&
        next_path.find('\0') == std::string::npos) {
      // These pointers point into next_paths, which outlives the bridge call.
      next.push_back(next_path.c_str());
    }
  }

  VNRecognizedTextRaw* records = nullptr;
  int64_t count = 0;
  char* message = nullptr;
  const int32_t code = vn_recognize_text_in_path_preparing(
      terminated.c_str(), next.data(), static_cast<int64_t>(next.size()), recognition_level,
      uses_language_correction, &records, &count, &message);
  if (code != VN_OK) return std::unexpected(VisionError::from_bridge(code, message));
  // With no records, nothing is handed to vn_recognized_text_free.
  if (records == nullptr || count <= 0) return std::vector<RecognizedText>{};

  // Released on every way out, including a failed copy.
  struct Release {
    VNRecognizedTextRaw* records;
    int64_t count;
    ~Release() { vn_recognized_text_free(records, count); }
  } release{records, count};
  return copy_recognized_lines(records, count);
}

size_t TextRecognizer::images_prepared_ahead() {
  return static_cast<size_t>(vn_images_prepared_ahead());
}

void TextRecognizer::drop_prepared(std::string_view path) {
  // A path with a NUL byte cannot be passed as a C string, so it is ignored.
  if (path.find('\0') != std::string_view::npos) return;
  const std::string terminated(path);
  vn_prepared_image_drop(terminated.c_str());
}

}  // namespace quorin::apple_vision
