// The exported text recognition functions. Nothing throws past these: every failure becomes a
// return code and, when asked for, a message.

#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "core/utf8.h"
#include "c_interface/ffi_string.h"
#include "decoding/image_loading.h"
#include "recognition/page_ahead.h"
#include "recognition/text_engine.h"
#include "vision_bridge.h"

namespace quorin::vision_bridge {
namespace {

// The interface's fixed wording for a failed request, whose description is Tesseract's failure.
constexpr std::string_view kPerformFailed = "VNImageRequestHandler.perform failed: ";

// Clears both outputs and returns VN_ERROR_REQUEST. When a message is wanted, it is the fixed
// prefix followed by the description. Engine failures, allocation failures, pixel-buffer failures
// and caught exceptions all come through here.
int32_t request_failed(std::string_view description, VNRecognizedTextRaw** out_array,
                       int64_t* out_count, char** out_error_message) {
  *out_array = nullptr;
  *out_count = 0;
  if (out_error_message != nullptr) {
    std::string message(kPerformFailed);
    message += description;
    set_error_message(out_error_message, message);
  }
  return VN_ERROR_REQUEST;
}

// Only the exact value VNRecognitionLevelRawAccurate selects the accurate mode; any other value,
// out of range or not, selects the other.
EngineOptions engine_options(int32_t recognition_level, bool uses_language_correction) {
  return EngineOptions{.accurate = recognition_level == VNRecognitionLevelRawAccurate,
                       .language_correction = uses_language_correction};
}

// Hands the lines over as one exactly sized array.
int32_t hand_over(std::vector<RecognizedLine>& lines, VNRecognizedTextRaw** out_array,
                  int64_t* out_count, char** out_error_message) {
  *out_array = nullptr;
  *out_count = 0;
  // No lines is success with a null array and a count of 0, which vn_recognized_text_free accepts.
  if (lines.empty()) return VN_OK;

  // malloc pairs with the std::free in vn_recognized_text_free.
  auto* array =
      static_cast<VNRecognizedTextRaw*>(std::malloc(lines.size() * sizeof(VNRecognizedTextRaw)));
  if (array == nullptr)
    return request_failed("out of memory", out_array, out_count, out_error_message);
  for (size_t i = 0; i < lines.size(); ++i) {
    const RecognizedLine& line = lines[i];
    // ffi_string returns null when allocation fails, so a record's text may be NULL even on VN_OK.
    array[i].text = ffi_string(line.text);
    array[i].confidence = line.confidence;
    array[i].bbox_x = line.x;
    array[i].bbox_y = line.y;
    array[i].bbox_w = line.width;
    array[i].bbox_h = line.height;
  }
  *out_array = array;
  *out_count = static_cast<int64_t>(lines.size());
  return VN_OK;
}

// Recognises `grey` and hands the lines over.
int32_t run_ocr(PixPtr grey, int32_t recognition_level, bool uses_language_correction,
                VNRecognizedTextRaw** out_array, int64_t* out_count, char** out_error_message) {
  std::vector<RecognizedLine> lines;
  std::string error;
  if (!recognize_lines(std::move(grey), engine_options(recognition_level, uses_language_correction),
                       lines, error)) {
    return request_failed(error, out_array, out_count, out_error_message);
  }
  return hand_over(lines, out_array, out_count, out_error_message);
}

int32_t image_load_failed(const char* path, char** out_error_message) {
  if (out_error_message != nullptr) {
    set_error_message(out_error_message,
                      "could not load image at " + lossy_utf8(path != nullptr ? path : ""));
  }
  return VN_ERROR_IMAGE_LOAD;
}

}  // namespace

// Outputs are cleared first, so every return leaves them either cleared or set by hand_over.
int32_t recognize_text_in_path(const char* path, const std::vector<std::string>& next_paths,
                               int32_t recognition_level, bool uses_language_correction,
                               VNRecognizedTextRaw** out_array, int64_t* out_count,
                               char** out_error_message) {
  *out_array = nullptr;
  *out_count = 0;
  const EngineOptions options = engine_options(recognition_level, uses_language_correction);
  // An empty optional means the file could not be opened.
  std::optional<OpenedFile> file = open_image_file(path);
  // The next images are asked for first, so that their layouts run while this one is finished;
  // what this thread had prepared for anything else is dropped.
  const std::string_view current = file ? std::string_view(path) : std::string_view();
  // Runs even when the file failed to open, so the next paths are still requested before the load
  // error is returned.
  prepare_pages_ahead(current, next_paths, options);
  // Only tried when the file opened, since it needs the opened file's identity along with the path
  // and the options.
  std::optional<LinesReadAhead> prepared =
      file ? take_lines_read_ahead(path, file->identity, options) : std::nullopt;
  if (!file) return image_load_failed(path, out_error_message);

  // A prepared result settles the call by itself: its error, or its lines, without reading the
  // file again.
  if (prepared) {
    if (!prepared->read) {
      return request_failed(prepared->error, out_array, out_count, out_error_message);
    }
    return hand_over(prepared->lines, out_array, out_count, out_error_message);
  }
  // Both a failed read and a failed decode report an image-load error.
  std::optional<std::vector<uint8_t>> bytes = read_opened_file(*file);
  PixPtr grey = bytes ? decode_image_bytes(*bytes) : nullptr;
  if (!grey) return image_load_failed(path, out_error_message);
  // The encoded bytes and the open file are released before recognition starts, so neither is held
  // while OCR runs.
  bytes.reset();
  file.reset();
  return run_ocr(std::move(grey), recognition_level, uses_language_correction, out_array, out_count,
                 out_error_message);
}

// Unlike a path, a pixel buffer that cannot be loaded is reported as VN_ERROR_REQUEST with the
// prefix, not as VN_ERROR_IMAGE_LOAD.
int32_t recognize_text_in_pixel_buffer(const VNPixelBufferRaw* pixel_buffer,
                                       int32_t recognition_level, bool uses_language_correction,
                                       VNRecognizedTextRaw** out_array, int64_t* out_count,
                                       char** out_error_message) {
  std::string error;
  PixPtr grey = load_pixel_buffer(pixel_buffer, error);
  if (!grey) return request_failed(error, out_array, out_count, out_error_message);
  return run_ocr(std::move(grey), recognition_level, uses_language_correction, out_array, out_count,
                 out_error_message);
}

}  // namespace quorin::vision_bridge

using quorin::vision_bridge::request_failed;

namespace {

// The array and count are required; a caller that leaves them out gets -1 rather than a crash.
bool out_parameters_missing(VNRecognizedTextRaw** out_array, int64_t* out_count,
                            char** out_error_message) {
  // Whichever of the two pointers was given is still cleared, and the message is set only if its
  // out pointer is non-null.
  if (out_array != nullptr && out_count != nullptr) return false;
  if (out_array != nullptr) *out_array = nullptr;
  if (out_count != nullptr) *out_count = 0;
  quorin::vision_bridge::set_error_message(out_error_message,
                                           "out_array and out_count are required");
  return true;
}

}  // namespace

extern "C" {

int32_t vn_recognize_text_in_path(const char* path, int32_t recognition_level,
                                  bool uses_language_correction, VNRecognizedTextRaw** out_array,
                                  int64_t* out_count, char** out_error_message) {
  // No images to prepare: a null list and a count of 0.
  return vn_recognize_text_in_path_preparing(path, nullptr, 0, recognition_level,
                                             uses_language_correction, out_array, out_count,
                                             out_error_message);
}

int32_t vn_recognize_text_in_path_preparing_next(const char* path, const char* next_path,
                                                 int32_t recognition_level,
                                                 bool uses_language_correction,
                                                 VNRecognizedTextRaw** out_array,
                                                 int64_t* out_count, char** out_error_message) {
  // A null next_path gives a count of 0, so the address of the local is never read.
  return vn_recognize_text_in_path_preparing(path, &next_path, next_path != nullptr ? 1 : 0,
                                             recognition_level, uses_language_correction,
                                             out_array, out_count, out_error_message);
}

int32_t vn_recognize_text_in_path_preparing(const char* path, const char* const* next_paths,
                                            int64_t next_count, int32_t recognition_level,
                                            bool uses_language_correction,
                                            VNRecognizedTextRaw** out_array, int64_t* out_count,
                                            char** out_error_message) {
  if (out_parameters_missing(out_array, out_count, out_error_message)) {
    return VN_ERROR_INVALID_ARGUMENT;
  }
  try {
    std::vector<std::string> next;
    // A null list or a count of 0 or less adds nothing. Null entries are skipped, and the rest are
    // copied into strings.
    for (int64_t i = 0; next_paths != nullptr && i < next_count; ++i) {
      if (next_paths[i] != nullptr) next.emplace_back(next_paths[i]);
    }
    return quorin::vision_bridge::recognize_text_in_path(path, next, recognition_level,
                                                         uses_language_correction, out_array,
                                                         out_count, out_error_message);
  } catch (const std::exception& e) {
    // Any exception, even one from building the list, becomes a request failure that carries its
    // what() text.
    return request_failed(e.what(), out_array, out_count, out_error_message);
  } catch (...) {
    return request_failed("unexpected engine failure", out_array, out_count, out_error_message);
  }
}

// Returns images_prepared_ahead() widened to int64_t.
int64_t vn_images_prepared_ahead(void) {
  return static_cast<int64_t>(quorin::vision_bridge::images_prepared_ahead());
}

void vn_prepared_image_drop(const char* path) {
  // A null path is ignored. Any exception is swallowed, so nothing propagates out of this C
  // function.
  if (path == nullptr) return;
  try {
    quorin::vision_bridge::drop_page_prepared_ahead(path);
  } catch (...) {
    // Nothing was dropped; the next recognition of this thread drops it.
  }
}

int32_t vn_recognize_text_in_pixel_buffer(const VNPixelBufferRaw* pixel_buffer,
                                          int32_t recognition_level, bool uses_language_correction,
                                          VNRecognizedTextRaw** out_array, int64_t* out_count,
                                          char** out_error_message) {
  if (out_parameters_missing(out_array, out_count, out_error_message)) {
    return VN_ERROR_INVALID_ARGUMENT;
  }
  try {
    return quorin::vision_bridge::recognize_text_in_pixel_buffer(
        pixel_buffer, recognition_level, uses_language_correction, out_array, out_count,
        out_error_message);
  } catch (const std::exception& e) {
    return request_failed(e.what(), out_array, out_count, out_error_message);
  } catch (...) {
    return request_failed("unexpected engine failure", out_array, out_count, out_error_message);
  }
}

// `count` must be the count handed out with the array, since each record's text is freed before
// the array itself. Null texts are fine because free ignores null.
void vn_recognized_text_free(void* array, int64_t count) {
  if (array == nullptr) return;
  auto* records = static_cast<VNRecognizedTextRaw*>(array);
  for (int64_t i = 0; i < count; ++i) std::free(records[i].text);
  std::free(array);
}

// Frees strings from this interface, such as error messages; a null pointer is ignored.
void vn_string_free(char* message) { std::free(message); }

}  // extern "C"
