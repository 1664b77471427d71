/*
 * vision_bridge.h: the plain C interface of the text recognition bridge.
 *
 * Ownership
 *   - A result array returned through out_array is one block from the C allocator holding
 *     *out_count records; every non-NULL `text` inside it is a block of its own. The caller owns
 *     both after a successful call and releases them together, and only, with
 *     vn_recognized_text_free(array, count), passing the count returned with the array.
 *   - An error message returned through out_error_message is a NUL-terminated UTF-8 block owned
 *     by the caller, released with vn_string_free.
 *   - Paths and pixel buffers handed in are borrowed for the duration of the call only.
 *
 * Out-parameters
 *   - out_array and out_count are required and are written on every path (NULL and 0 when there
 *     is nothing).
 *   - out_error_message may be NULL, in which case no message is built. When given it is written
 *     only on failure and left untouched on success: set it to NULL before the call.
 *
 * Threads
 *   Every function may be called from several threads at once. A recognition call blocks its
 *   thread until the engine (Tesseract) has finished. The page layout runs on the calling thread;
 *   its lines are read on that thread and the bridge's shared line threads together (one fewer
 *   than the cores used, which are all but one beyond two cores), and every caller shares them.
 *
 * Names and messages
 *   The VN names and the message wording ("VNImageRequestHandler.perform failed: ...") are fixed
 *   by this interface; the engine behind them is Tesseract.
 *
 * This header includes only C headers and compiles as C11 and as C++.
 */
#ifndef QUORIN_VISION_BRIDGE_H_
#define QUORIN_VISION_BRIDGE_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(VISION_BRIDGE_BUILDING)
#define VN_EXPORT __attribute__((visibility("default")))
#else
#define VN_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Return codes shared by the whole interface. */
enum {
  VN_OK = 0,
  VN_ERROR_INVALID_ARGUMENT = -1,
  VN_ERROR_IMAGE_LOAD = -2,
  VN_ERROR_REQUEST = -3,
  VN_ERROR_TEST_HELPER = -99
};

/*
 * Recognition level. The functions take it as a plain int32_t: 1 selects the accurate level and
 * every other value, 0 included, the fast one.
 */
typedef enum VNRecognitionLevelRaw {
  VNRecognitionLevelRawFast = 0,
  VNRecognitionLevelRawAccurate = 1
} VNRecognitionLevelRaw;

/* Accepts exactly 0 and 1; any other raw value gives false and leaves *out unchanged. */
static inline bool vn_recognition_level_from_raw(int32_t raw, VNRecognitionLevelRaw* out) {
  if (raw != VNRecognitionLevelRawFast && raw != VNRecognitionLevelRawAccurate) return false;
  *out = (VNRecognitionLevelRaw)raw;
  return true;
}

/*
 * One recognised text line. The box is the whole line, normalised to the image (0..1 of its
 * width and height) with the origin at the bottom-left corner of the pixel grid as stored:
 * orientation metadata is not applied.
 */
typedef struct VNRecognizedTextRaw {
  char* text;       /* UTF-8, "" when the engine offered no text; NULL only if copying failed */
  float confidence; /* 0..1 */
  /* 4 bytes of padding, not written */
  double bbox_x;
  double bbox_y;
  double bbox_w;
  double bbox_h;
} VNRecognizedTextRaw;

#ifdef __cplusplus
#define VN_STATIC_ASSERT(condition, message) static_assert(condition, message)
#define VN_ALIGNOF(type) alignof(type)
#else
#define VN_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#define VN_ALIGNOF(type) _Alignof(type)
#endif
VN_STATIC_ASSERT(sizeof(VNRecognizedTextRaw) == 48, "VNRecognizedTextRaw is 48 bytes");
VN_STATIC_ASSERT(VN_ALIGNOF(VNRecognizedTextRaw) == 8, "VNRecognizedTextRaw is 8-byte aligned");
VN_STATIC_ASSERT(offsetof(VNRecognizedTextRaw, text) == 0, "text at 0");
VN_STATIC_ASSERT(offsetof(VNRecognizedTextRaw, confidence) == 8, "confidence at 8");
VN_STATIC_ASSERT(offsetof(VNRecognizedTextRaw, bbox_x) == 16, "bbox_x at 16");
VN_STATIC_ASSERT(offsetof(VNRecognizedTextRaw, bbox_y) == 24, "bbox_y at 24");
VN_STATIC_ASSERT(offsetof(VNRecognizedTextRaw, bbox_w) == 32, "bbox_w at 32");
VN_STATIC_ASSERT(offsetof(VNRecognizedTextRaw, bbox_h) == 40, "bbox_h at 40");

/* Byte order of one pixel in a VNPixelBufferRaw: four 8-bit components, alpha ignored. */
typedef enum VNPixelFormatRaw {
  VNPixelFormatRawRGBA32 = 0x52474241, /* 'RGBA': red at the lowest address */
  VNPixelFormatRawBGRA32 = 0x42475241  /* 'BGRA': blue at the lowest address */
} VNPixelFormatRaw;

/*
 * An image in memory, described by its owner: `height` rows of `width` pixels, the top row first,
 * each row starting `bytes_per_row` bytes after the previous one (at least width * 4). The
 * pixels are taken as opaque. Borrowed for the call; the bridge neither keeps nor frees it.
 */
typedef struct VNPixelBufferRaw {
  const void* base_address;
  int64_t width;
  int64_t height;
  int64_t bytes_per_row;
  int32_t pixel_format; /* a VNPixelFormatRaw value */
} VNPixelBufferRaw;

/*
 * Recognises the text lines of the image file at `path` (NUL-terminated UTF-8; ill-formed
 * sequences are read as U+FFFD; relative paths resolve against the current directory).
 * PNG, JPEG, GIF (first frame), TIFF (first page), WebP, BMP and HEIC are read.
 *
 * Returns 0 (also when there is no text), -2 "could not load image at {path}" when the file is
 * missing, unreadable, not a supported image or too large to decode, or -3
 * "VNImageRequestHandler.perform failed: {description}" when Tesseract fails or the image's
 * time limit of 20 seconds runs out.
 */
VN_EXPORT int32_t vn_recognize_text_in_path(const char* path, int32_t recognition_level,
                                            bool uses_language_correction,
                                            VNRecognizedTextRaw** out_array, int64_t* out_count,
                                            char** out_error_message);

/*
 * Recognises the text lines of an image already in memory. Returns 0 or -3 (also for a NULL or
 * inconsistent buffer description); never -2.
 */
VN_EXPORT int32_t vn_recognize_text_in_pixel_buffer(const VNPixelBufferRaw* pixel_buffer,
                                                    int32_t recognition_level,
                                                    bool uses_language_correction,
                                                    VNRecognizedTextRaw** out_array,
                                                    int64_t* out_count, char** out_error_message);

/* Releases the first `count` texts and then the array. NULL is ignored. */
VN_EXPORT void vn_recognized_text_free(void* array, int64_t count);

/* Releases a message handed out by the bridge. NULL is ignored. */
VN_EXPORT void vn_string_free(char* message);

/*
 * Test helper: writes a `width` x `height` PNG to `out_path` showing `text` in black bold sans of
 * 0.4 x height pixels, centred on white. Returns 0 when the file is written, -99 on any failure
 * (no message; nothing is written for a zero or negative size).
 */
VN_EXPORT int32_t vn_test_helper_render_text_png(const char* text, int32_t width, int32_t height,
                                                 const char* out_path);

#ifdef __cplusplus
}
#endif

#endif /* QUORIN_VISION_BRIDGE_H_ */
