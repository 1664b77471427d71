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
 *   Images asked for ahead (vn_recognize_text_in_path_preparing) are decoded and laid out on
 *   threads of the bridge, which start no engine of their own, and their lines are read by the
 *   shared line threads.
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
 * As vn_recognize_text_in_path, and meanwhile the first vn_images_prepared_ahead() image files of
 * `next_paths` (`next_count` of them; NULL entries are skipped) are recognised ahead, for later
 * calls of this thread on the same paths with the same level and correction: each is read,
 * decoded and laid out on a thread of the bridge, and its lines are read by the shared line
 * threads whenever no caller is waiting for lines of its own. Such a call uses what was prepared
 * only when its opened file is the one the prepared bytes were read from (the same device, inode,
 * size and modification time), waiting for the layout and reading the lines still left itself;
 * otherwise it reads the file as usual; either way the result is the same. The image's time limit
 * counts the time its layout took, and its lines have the rest from the start of the first of
 * them. Images still under way from an earlier call are kept; everything else this thread had
 * asked for is dropped, and, when it asks for any, so is what other threads had asked for.
 */
VN_EXPORT int32_t vn_recognize_text_in_path_preparing(const char* path, const char* const* next_paths,
                                                      int64_t next_count,
                                                      int32_t recognition_level,
                                                      bool uses_language_correction,
                                                      VNRecognizedTextRaw** out_array,
                                                      int64_t* out_count,
                                                      char** out_error_message);

/* vn_recognize_text_in_path_preparing with the one next path `next_path` (NULL: none). */
VN_EXPORT int32_t vn_recognize_text_in_path_preparing_next(const char* path, const char* next_path,
                                                           int32_t recognition_level,
                                                           bool uses_language_correction,
                                                           VNRecognizedTextRaw** out_array,
                                                           int64_t* out_count,
                                                           char** out_error_message);

/* How many images a call recognises ahead at most (chosen from the cores this process may use). */
VN_EXPORT int64_t vn_images_prepared_ahead(void);

/* Drops what this thread had prepared for `path`, if it was not used. NULL is ignored. */
VN_EXPORT void vn_prepared_image_drop(const char* path);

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

/* ============================================================================================
 * Further image requests
 *
 * The same conventions as above, with these differences, stated per function below:
 *   - Every box is normalised to the whole image with the origin at the bottom-left corner.
 *   - Each result array is released with the release function named beside it, given the count
 *     returned with it; every release function ignores NULL. Strings inside records (identifiers,
 *     names, UUIDs, texts) and nested blocks (character boxes) belong to the array.
 *   - Out-parameters: unless a function says otherwise, out_array and out_count are set to NULL
 *     and 0 on entry and are always written; a success with nothing found leaves them so.
 *     vn_attention_saliency_in_path writes them only on success. The registration functions
 *     write the caller's record only when an alignment was found.
 *   - out_error_message is optional and written only on failure, as above. A required
 *     out-parameter that is NULL gives -1 (and a message when one can be stored).
 *   - Requests this system has no model for return -3: person instance masks, animal body pose
 *     and 3D human body pose without a message; image classification with one.
 * ============================================================================================ */

/* A recognised animal: the identifier of its label ("Cat") and the label's confidence. */
typedef struct VNRecognizedAnimalRaw {
  char* identifier;
  float confidence;
  /* 4 bytes of padding, not written */
  double bbox_x;
  double bbox_y;
  double bbox_w;
  double bbox_h;
} VNRecognizedAnimalRaw;

/* One image classification. */
typedef struct VNClassificationRaw {
  char* identifier;
  float confidence;
  /* 4 bytes of padding, not written */
} VNClassificationRaw;

/* A box with the confidence of what it bounds; _pad is always 0. */
typedef struct VNSimpleRectRaw {
  double x;
  double y;
  double w;
  double h;
  float confidence;
  float _pad;
} VNSimpleRectRaw;

/* A text line found in the image, with the boxes of its characters when they were asked for. */
typedef struct VNTextObservationRaw {
  double bbox_x;
  double bbox_y;
  double bbox_w;
  double bbox_h;
  float confidence;
  float _pad;                       /* 0 */
  VNSimpleRectRaw* character_boxes; /* a block of its own owned by the array; NULL when none */
  int64_t character_box_count;
} VNTextObservationRaw;

/* One animal body joint. */
typedef struct VNAnimalJointRaw {
  char* name;
  double x;
  double y;
  float confidence;
  float _pad;
} VNAnimalJointRaw;

/* One 3D human body joint: position and local position, and the name of its parent joint. */
typedef struct VNHumanJoint3DRaw {
  char* name;
  float x;
  float y;
  float z;
  float confidence; /* always 1.0 */
  float local_x;
  float local_y;
  float local_z;
  /* 4 bytes of padding, not written */
  char* parent_joint;
} VNHumanJoint3DRaw;

/*
 * One recognised text line of a text request: a fresh UUID (36 upper-case hyphenated
 * characters), its text ("" when none) and confidence. A still image has no time range:
 * has_time_range is false and both times are 0.
 */
typedef struct VNRequestObservationRaw {
  char* uuid;
  char* text;
  float confidence;
  bool has_time_range;
  /* 3 bytes of padding, not written */
  double time_range_start_seconds;
  double time_range_duration_seconds;
  double bbox_x;
  double bbox_y;
  double bbox_w;
  double bbox_h;
} VNRequestObservationRaw;

/* One salient region. */
typedef struct VNSaliencyRegionRaw {
  float confidence;
  /* 4 bytes of padding, not written */
  double bbox_x;
  double bbox_y;
  double bbox_w;
  double bbox_h;
} VNSaliencyRegionRaw;

/* One trajectory: its last detected and projected points and its equation y = a x^2 + b x + c. */
typedef struct VNTrajectoryRaw {
  double detected_x;
  double detected_y;
  double projected_x;
  double projected_y;
  double equation_a;
  double equation_b;
  double equation_c;
  float confidence;
  float _pad;
} VNTrajectoryRaw;

/*
 * The translation, in pixels with the origin at the bottom left and y upwards, that carries the
 * targeted image onto the handler's image.
 */
typedef struct VNTranslationalAlignmentRaw {
  double tx;
  double ty;
} VNTranslationalAlignmentRaw;

/*
 * The 3 x 3 homography, in the same pixel coordinates, that carries the targeted image onto the
 * handler's image, stored column by column: the first digit is the column, the second the row
 * (m01 is column 0, row 1; m20 is column 2, row 0). _pad is 0.
 */
typedef struct VNHomographicAlignmentRaw {
  float m00, m01, m02;
  float m10, m11, m12;
  float m20, m21, m22;
  float _pad;
} VNHomographicAlignmentRaw;

/* A sequence request handler session, shared by reference (see the sequence functions below). */
typedef struct VNSequenceRequestHandlerRaw VNSequenceRequestHandlerRaw;

VN_STATIC_ASSERT(sizeof(VNRecognizedAnimalRaw) == 48, "VNRecognizedAnimalRaw is 48 bytes");
VN_STATIC_ASSERT(VN_ALIGNOF(VNRecognizedAnimalRaw) == 8, "VNRecognizedAnimalRaw is 8-aligned");
VN_STATIC_ASSERT(offsetof(VNRecognizedAnimalRaw, identifier) == 0, "identifier at 0");
VN_STATIC_ASSERT(offsetof(VNRecognizedAnimalRaw, confidence) == 8, "confidence at 8");
VN_STATIC_ASSERT(offsetof(VNRecognizedAnimalRaw, bbox_x) == 16, "bbox_x at 16");
VN_STATIC_ASSERT(offsetof(VNRecognizedAnimalRaw, bbox_y) == 24, "bbox_y at 24");
VN_STATIC_ASSERT(offsetof(VNRecognizedAnimalRaw, bbox_w) == 32, "bbox_w at 32");
VN_STATIC_ASSERT(offsetof(VNRecognizedAnimalRaw, bbox_h) == 40, "bbox_h at 40");

VN_STATIC_ASSERT(sizeof(VNClassificationRaw) == 16, "VNClassificationRaw has a stride of 16");
VN_STATIC_ASSERT(VN_ALIGNOF(VNClassificationRaw) == 8, "VNClassificationRaw is 8-aligned");
VN_STATIC_ASSERT(offsetof(VNClassificationRaw, identifier) == 0, "identifier at 0");
VN_STATIC_ASSERT(offsetof(VNClassificationRaw, confidence) == 8, "confidence at 8");

VN_STATIC_ASSERT(sizeof(VNSimpleRectRaw) == 40, "VNSimpleRectRaw is 40 bytes");
VN_STATIC_ASSERT(VN_ALIGNOF(VNSimpleRectRaw) == 8, "VNSimpleRectRaw is 8-aligned");
VN_STATIC_ASSERT(offsetof(VNSimpleRectRaw, x) == 0, "x at 0");
VN_STATIC_ASSERT(offsetof(VNSimpleRectRaw, y) == 8, "y at 8");
VN_STATIC_ASSERT(offsetof(VNSimpleRectRaw, w) == 16, "w at 16");
VN_STATIC_ASSERT(offsetof(VNSimpleRectRaw, h) == 24, "h at 24");
VN_STATIC_ASSERT(offsetof(VNSimpleRectRaw, confidence) == 32, "confidence at 32");
VN_STATIC_ASSERT(offsetof(VNSimpleRectRaw, _pad) == 36, "_pad at 36");

VN_STATIC_ASSERT(sizeof(VNTextObservationRaw) == 56, "VNTextObservationRaw is 56 bytes");
VN_STATIC_ASSERT(VN_ALIGNOF(VNTextObservationRaw) == 8, "VNTextObservationRaw is 8-aligned");
VN_STATIC_ASSERT(offsetof(VNTextObservationRaw, bbox_x) == 0, "bbox_x at 0");
VN_STATIC_ASSERT(offsetof(VNTextObservationRaw, bbox_y) == 8, "bbox_y at 8");
VN_STATIC_ASSERT(offsetof(VNTextObservationRaw, bbox_w) == 16, "bbox_w at 16");
VN_STATIC_ASSERT(offsetof(VNTextObservationRaw, bbox_h) == 24, "bbox_h at 24");
VN_STATIC_ASSERT(offsetof(VNTextObservationRaw, confidence) == 32, "confidence at 32");
VN_STATIC_ASSERT(offsetof(VNTextObservationRaw, _pad) == 36, "_pad at 36");
VN_STATIC_ASSERT(offsetof(VNTextObservationRaw, character_boxes) == 40, "character_boxes at 40");
VN_STATIC_ASSERT(offsetof(VNTextObservationRaw, character_box_count) == 48,
                 "character_box_count at 48");

VN_STATIC_ASSERT(sizeof(VNAnimalJointRaw) == 32, "VNAnimalJointRaw is 32 bytes");
VN_STATIC_ASSERT(VN_ALIGNOF(VNAnimalJointRaw) == 8, "VNAnimalJointRaw is 8-aligned");
VN_STATIC_ASSERT(offsetof(VNAnimalJointRaw, name) == 0, "name at 0");
VN_STATIC_ASSERT(offsetof(VNAnimalJointRaw, x) == 8, "x at 8");
VN_STATIC_ASSERT(offsetof(VNAnimalJointRaw, y) == 16, "y at 16");
VN_STATIC_ASSERT(offsetof(VNAnimalJointRaw, confidence) == 24, "confidence at 24");
VN_STATIC_ASSERT(offsetof(VNAnimalJointRaw, _pad) == 28, "_pad at 28");

VN_STATIC_ASSERT(sizeof(VNHumanJoint3DRaw) == 48, "VNHumanJoint3DRaw is 48 bytes");
VN_STATIC_ASSERT(VN_ALIGNOF(VNHumanJoint3DRaw) == 8, "VNHumanJoint3DRaw is 8-aligned");
VN_STATIC_ASSERT(offsetof(VNHumanJoint3DRaw, name) == 0, "name at 0");
VN_STATIC_ASSERT(offsetof(VNHumanJoint3DRaw, x) == 8, "x at 8");
VN_STATIC_ASSERT(offsetof(VNHumanJoint3DRaw, y) == 12, "y at 12");
VN_STATIC_ASSERT(offsetof(VNHumanJoint3DRaw, z) == 16, "z at 16");
VN_STATIC_ASSERT(offsetof(VNHumanJoint3DRaw, confidence) == 20, "confidence at 20");
VN_STATIC_ASSERT(offsetof(VNHumanJoint3DRaw, local_x) == 24, "local_x at 24");
VN_STATIC_ASSERT(offsetof(VNHumanJoint3DRaw, local_y) == 28, "local_y at 28");
VN_STATIC_ASSERT(offsetof(VNHumanJoint3DRaw, local_z) == 32, "local_z at 32");
VN_STATIC_ASSERT(offsetof(VNHumanJoint3DRaw, parent_joint) == 40, "parent_joint at 40");

VN_STATIC_ASSERT(sizeof(VNRequestObservationRaw) == 72, "VNRequestObservationRaw is 72 bytes");
VN_STATIC_ASSERT(VN_ALIGNOF(VNRequestObservationRaw) == 8, "VNRequestObservationRaw is 8-aligned");
VN_STATIC_ASSERT(sizeof(bool) == 1, "bool is one byte");
VN_STATIC_ASSERT(offsetof(VNRequestObservationRaw, uuid) == 0, "uuid at 0");
VN_STATIC_ASSERT(offsetof(VNRequestObservationRaw, text) == 8, "text at 8");
VN_STATIC_ASSERT(offsetof(VNRequestObservationRaw, confidence) == 16, "confidence at 16");
VN_STATIC_ASSERT(offsetof(VNRequestObservationRaw, has_time_range) == 20, "has_time_range at 20");
VN_STATIC_ASSERT(offsetof(VNRequestObservationRaw, time_range_start_seconds) == 24,
                 "time_range_start_seconds at 24");
VN_STATIC_ASSERT(offsetof(VNRequestObservationRaw, time_range_duration_seconds) == 32,
                 "time_range_duration_seconds at 32");
VN_STATIC_ASSERT(offsetof(VNRequestObservationRaw, bbox_x) == 40, "bbox_x at 40");
VN_STATIC_ASSERT(offsetof(VNRequestObservationRaw, bbox_y) == 48, "bbox_y at 48");
VN_STATIC_ASSERT(offsetof(VNRequestObservationRaw, bbox_w) == 56, "bbox_w at 56");
VN_STATIC_ASSERT(offsetof(VNRequestObservationRaw, bbox_h) == 64, "bbox_h at 64");

VN_STATIC_ASSERT(sizeof(VNSaliencyRegionRaw) == 40, "VNSaliencyRegionRaw is 40 bytes");
VN_STATIC_ASSERT(VN_ALIGNOF(VNSaliencyRegionRaw) == 8, "VNSaliencyRegionRaw is 8-aligned");
VN_STATIC_ASSERT(offsetof(VNSaliencyRegionRaw, confidence) == 0, "confidence at 0");
VN_STATIC_ASSERT(offsetof(VNSaliencyRegionRaw, bbox_x) == 8, "bbox_x at 8");
VN_STATIC_ASSERT(offsetof(VNSaliencyRegionRaw, bbox_y) == 16, "bbox_y at 16");
VN_STATIC_ASSERT(offsetof(VNSaliencyRegionRaw, bbox_w) == 24, "bbox_w at 24");
VN_STATIC_ASSERT(offsetof(VNSaliencyRegionRaw, bbox_h) == 32, "bbox_h at 32");

VN_STATIC_ASSERT(sizeof(VNTrajectoryRaw) == 64, "VNTrajectoryRaw is 64 bytes");
VN_STATIC_ASSERT(VN_ALIGNOF(VNTrajectoryRaw) == 8, "VNTrajectoryRaw is 8-aligned");
VN_STATIC_ASSERT(offsetof(VNTrajectoryRaw, detected_x) == 0, "detected_x at 0");
VN_STATIC_ASSERT(offsetof(VNTrajectoryRaw, detected_y) == 8, "detected_y at 8");
VN_STATIC_ASSERT(offsetof(VNTrajectoryRaw, projected_x) == 16, "projected_x at 16");
VN_STATIC_ASSERT(offsetof(VNTrajectoryRaw, projected_y) == 24, "projected_y at 24");
VN_STATIC_ASSERT(offsetof(VNTrajectoryRaw, equation_a) == 32, "equation_a at 32");
VN_STATIC_ASSERT(offsetof(VNTrajectoryRaw, equation_b) == 40, "equation_b at 40");
VN_STATIC_ASSERT(offsetof(VNTrajectoryRaw, equation_c) == 48, "equation_c at 48");
VN_STATIC_ASSERT(offsetof(VNTrajectoryRaw, confidence) == 56, "confidence at 56");
VN_STATIC_ASSERT(offsetof(VNTrajectoryRaw, _pad) == 60, "_pad at 60");

VN_STATIC_ASSERT(sizeof(VNTranslationalAlignmentRaw) == 16, "VNTranslationalAlignmentRaw is 16");
VN_STATIC_ASSERT(offsetof(VNTranslationalAlignmentRaw, tx) == 0, "tx at 0");
VN_STATIC_ASSERT(offsetof(VNTranslationalAlignmentRaw, ty) == 8, "ty at 8");

VN_STATIC_ASSERT(sizeof(VNHomographicAlignmentRaw) == 40, "VNHomographicAlignmentRaw is 40");
VN_STATIC_ASSERT(offsetof(VNHomographicAlignmentRaw, m00) == 0, "m00 at 0");
VN_STATIC_ASSERT(offsetof(VNHomographicAlignmentRaw, m01) == 4, "m01 at 4");
VN_STATIC_ASSERT(offsetof(VNHomographicAlignmentRaw, m02) == 8, "m02 at 8");
VN_STATIC_ASSERT(offsetof(VNHomographicAlignmentRaw, m10) == 12, "m10 at 12");
VN_STATIC_ASSERT(offsetof(VNHomographicAlignmentRaw, m11) == 16, "m11 at 16");
VN_STATIC_ASSERT(offsetof(VNHomographicAlignmentRaw, m12) == 20, "m12 at 20");
VN_STATIC_ASSERT(offsetof(VNHomographicAlignmentRaw, m20) == 24, "m20 at 24");
VN_STATIC_ASSERT(offsetof(VNHomographicAlignmentRaw, m21) == 28, "m21 at 28");
VN_STATIC_ASSERT(offsetof(VNHomographicAlignmentRaw, m22) == 32, "m22 at 32");
VN_STATIC_ASSERT(offsetof(VNHomographicAlignmentRaw, _pad) == 36, "_pad at 36");

/*
 * Cat faces (the only animal this system recognises), identifier "Cat". 0 with NULL and 0 when
 * there is none; -2 "could not load image at {path}"; -3 "animal request failed: {description}".
 * Release with vn_recognized_animals_free.
 */
VN_EXPORT int32_t vn_recognize_animals_in_path(const char* path, VNRecognizedAnimalRaw** out_array,
                                               int64_t* out_count, char** out_error_message);

/*
 * Image classification has no model on this system: after the image has loaded (-2 "could not
 * load image at {path}" otherwise) it returns -3 "classify request failed: {description}".
 * Release with vn_classifications_free.
 */
VN_EXPORT int32_t vn_classify_image_in_path(const char* path, VNClassificationRaw** out_array,
                                            int64_t* out_count, char** out_error_message);

/*
 * One rectangle per text line, from its box and confidence; character boxes are never returned
 * here, even when asked for. -2 "could not load image at {path}"; -3 "text rectangles request
 * failed: {description}". Release with vn_simple_rects_free.
 */
VN_EXPORT int32_t vn_detect_text_rectangles_in_path(const char* path, bool report_character_boxes,
                                                    VNSimpleRectRaw** out_array, int64_t* out_count,
                                                    char** out_error_message);

/*
 * One observation per text line, with the boxes of its characters when report_character_boxes
 * is true. With use_region_of_interest the search is limited to the normalised rectangle
 * (region_x, region_y, region_w, region_h; origin at the bottom left), which must lie within the
 * image; boxes stay normalised to the whole image. The region values are ignored otherwise.
 * prefer_background_processing, uses_cpu_only and the revision have no meaning for this
 * system's engine and are ignored. -2 "could not load image at {path}"; -3 "text observations
 * request failed: {description}" (also for a region outside the image). Release with
 * vn_text_observations_free.
 */
VN_EXPORT int32_t vn_detect_text_observations_in_path(
    const char* path, bool report_character_boxes, double region_x, double region_y,
    double region_w, double region_h, bool use_region_of_interest,
    bool prefer_background_processing, bool uses_cpu_only, int64_t revision, bool set_revision,
    VNTextObservationRaw** out_array, int64_t* out_count, char** out_error_message);

/*
 * Salient objects, one rectangle each, in order of confidence. -2 "could not load image at
 * {path}"; -3 "objectness saliency request failed: {description}". Release with
 * vn_simple_rects_free.
 */
VN_EXPORT int32_t vn_objectness_saliency_in_path(const char* path, VNSimpleRectRaw** out_array,
                                                 int64_t* out_count, char** out_error_message);

/*
 * Regions that draw the eye, in order of confidence. Writes out_array and out_count only on
 * success: a failure leaves them as the caller set them. -2 "Could not load image at {path}";
 * -3 "VNImageRequestHandler.perform(saliency) failed: {description}". Release with
 * vn_saliency_regions_free.
 */
VN_EXPORT int32_t vn_attention_saliency_in_path(const char* path, VNSaliencyRegionRaw** out_array,
                                                int64_t* out_count, char** out_error_message);

/*
 * No model on this system: returns -3 at once without a message, with a NULL mask and width,
 * height and bytes per row 0. A mask would be released with vn_mask_buffer_free.
 */
VN_EXPORT int32_t vn_person_instance_mask_in_path(const char* path, int64_t* out_width,
                                                  int64_t* out_height, int64_t* out_bytes_per_row,
                                                  uint8_t** out_mask, char** out_error_message);

/* No model on this system: -3 at once without a message, NULL and 0. */
VN_EXPORT int32_t vn_detect_animal_body_pose_in_path(const char* path, VNAnimalJointRaw** out_array,
                                                     int64_t* out_count, char** out_error_message);

/* No model on this system: -3 at once without a message, NULL and 0. */
VN_EXPORT int32_t vn_detect_human_body_pose_3d_in_path(const char* path,
                                                       VNHumanJoint3DRaw** out_array,
                                                       int64_t* out_count,
                                                       char** out_error_message);

/*
 * Recognises the text lines of the image file, one observation each, with the level and
 * language correction of vn_recognize_text_in_path; prefer_background_processing,
 * uses_cpu_only and the revision are ignored. -2 "could not load image at {path}"; -3
 * "VNImageRequestHandler.perform(text) failed: {description}". Release with
 * vn_request_observations_free.
 */
VN_EXPORT int32_t vn_image_request_handler_perform_text_request(
    const char* path, int32_t recognition_level, bool uses_language_correction,
    bool prefer_background_processing, bool uses_cpu_only, int64_t revision, bool set_revision,
    VNRequestObservationRaw** out_array, int64_t* out_count, char** out_error_message);

/*
 * Sequence request handlers. vn_sequence_request_handler_create hands out a handle holding one
 * reference to a new session (and sets *out_error_message to NULL when given); it returns 0.
 * Any number of threads may perform requests with the handle at once, each call holding a
 * reference of its own while it runs. vn_sequence_request_handler_free gives up the handed-out
 * reference; the session goes when the last running call is done. A handle must not be used
 * once it has been given to vn_sequence_request_handler_free. NULL is ignored.
 */
VN_EXPORT int32_t vn_sequence_request_handler_create(VNSequenceRequestHandlerRaw** out_handle,
                                                     char** out_error_message);

/*
 * As vn_image_request_handler_perform_text_request, on the session of `handle`. -1 "null
 * sequence request handler handle"; -2 "VNSequenceRequestHandler.perform(text) failed: could
 * not load image at {path}"; -3 "VNSequenceRequestHandler.perform(text) failed: {description}".
 */
VN_EXPORT int32_t vn_sequence_request_handler_perform_text_request(
    VNSequenceRequestHandlerRaw* handle, const char* path, int32_t recognition_level,
    bool uses_language_correction, bool prefer_background_processing, bool uses_cpu_only,
    int64_t revision, bool set_revision, VNRequestObservationRaw** out_array, int64_t* out_count,
    char** out_error_message);

VN_EXPORT void vn_sequence_request_handler_free(VNSequenceRequestHandlerRaw* handle);

/*
 * Trajectories need a sequence of timed frames; a single still image has none, so after the
 * image has loaded (-2 "could not load image at {path}" otherwise) this returns 0 with NULL and
 * 0. Release with vn_trajectories_free.
 */
VN_EXPORT int32_t vn_detect_trajectories_in_path(const char* path, int64_t trajectory_length,
                                                 VNTrajectoryRaw** out_array, int64_t* out_count,
                                                 char** out_error_message);

/*
 * Registers the image at targeted_path against the image at handler_path and writes the
 * alignment into the caller's record. When no alignment is found it returns 0 and leaves the
 * record untouched. -2 "could not load images {targeted_path} / {handler_path}"; -3
 * "translational registration failed: {description}" or "homographic registration failed:
 * {description}". The translation needs two images of one size; the homography takes any.
 */
VN_EXPORT int32_t vn_register_translational_in_paths(const char* targeted_path,
                                                     const char* handler_path,
                                                     VNTranslationalAlignmentRaw* out_alignment,
                                                     char** out_error_message);
VN_EXPORT int32_t vn_register_homographic_in_paths(const char* targeted_path,
                                                   const char* handler_path,
                                                   VNHomographicAlignmentRaw* out_alignment,
                                                   char** out_error_message);

/* Release functions of the further requests; each ignores NULL. */
VN_EXPORT void vn_recognized_animals_free(void* array, int64_t count);
VN_EXPORT void vn_classifications_free(void* array, int64_t count);
VN_EXPORT void vn_text_observations_free(void* array, int64_t count);
VN_EXPORT void vn_simple_rects_free(void* array, int64_t count);
VN_EXPORT void vn_saliency_regions_free(void* array, int64_t count);
VN_EXPORT void vn_trajectories_free(void* array, int64_t count);
VN_EXPORT void vn_animal_joints_free(void* array, int64_t count);
VN_EXPORT void vn_human_joints_3d_free(void* array, int64_t count);
VN_EXPORT void vn_request_observations_free(void* array, int64_t count);
VN_EXPORT void vn_mask_buffer_free(uint8_t* mask, int64_t length);

#ifdef __cplusplus
}
#endif

#endif /* QUORIN_VISION_BRIDGE_H_ */
