// Text rectangles and text observations: where the lines of text lie, and their characters.

#include "further/entry_points.h"
#include "further/text_layout.h"
#include "decoding/image_loading.h"

namespace quorin::vision_bridge::further {
namespace {

constexpr std::string_view kRectanglesFailed = "text rectangles request failed: ";
constexpr std::string_view kObservationsFailed = "text observations request failed: ";

// Shared by the line rectangles and the character boxes. Zeroing _pad leaves no byte of the record
// undefined.
VNSimpleRectRaw simple_rect(const NormalisedBox& box, float confidence) {
  return VNSimpleRectRaw{
      .x = box.x, .y = box.y, .w = box.width, .h = box.height, .confidence = confidence, ._pad = 0};
}

// Coordinates are normalised with the origin at the bottom left. The default is disabled, so
// RegionOfInterest{} makes the engine read the whole image.
struct RegionOfInterest {
  bool enabled = false;
  double x = 0.0, y = 0.0, w = 0.0, h = 0.0;
};

// Loads the image and finds its lines. Returns 0 with `lines` filled, or the failure's code
// with the message stored.
int32_t find_lines_in_path(const char* path, bool with_character_boxes, const RegionOfInterest& roi,
                           std::string_view failed_prefix, std::vector<TextLineLayout>& lines,
                           char** out_error_message) {
  // On failure, load_request_image has already stored "could not load image at <path>".
  PixPtr grey = load_request_image(path, out_error_message);
  if (!grey) return VN_ERROR_IMAGE_LOAD;
  std::optional<PixelRegion> region;
  // The region can be checked only once the image's pixel size is known. For example, x = 0.5 with
  // w = 0.6 reaches past 1 and is refused with VN_ERROR_REQUEST.
  if (roi.enabled) {
    region = region_in_pixels(roi.x, roi.y, roi.w, roi.h, pixGetWidth(grey.get()),
                              pixGetHeight(grey.get()));
    if (!region) {
      set_prefixed_message(out_error_message, failed_prefix,
                           "the region of interest is not a rectangle within the image");
      return VN_ERROR_REQUEST;
    }
  }
  std::string error;
  // The engine's description goes after the caller's prefix, for example "text rectangles request
  // failed: the text recognition engine could not read the image".
  if (!find_text_lines(grey.get(), with_character_boxes, region, lines, error)) {
    set_prefixed_message(out_error_message, failed_prefix, error);
    return VN_ERROR_REQUEST;
  }
  return VN_OK;
}

int32_t detect_text_rectangles(const char* path, VNSimpleRectRaw** out_array, int64_t* out_count,
                               char** out_error_message) {
  std::vector<TextLineLayout> lines;
  // Rectangles never carry character boxes, so none are looked for.
  int32_t code = find_lines_in_path(path, false, RegionOfInterest{}, kRectanglesFailed, lines,
                                    out_error_message);
  if (code != VN_OK) return code;
  std::vector<VNSimpleRectRaw> records;
  // The result has exactly one rectangle per line, so the vector is sized in advance.
  records.reserve(lines.size());
  for (const TextLineLayout& line : lines)
    records.push_back(simple_rect(line.box, line.confidence));
  return handed_over(store_records(records, out_array, out_count), kRectanglesFailed,
                     out_error_message);
}

// The observations with their character-box blocks; on a failed allocation everything made so
// far is released and false returned.
bool store_text_observations(const std::vector<TextLineLayout>& lines,
                             VNTextObservationRaw** out_array, int64_t* out_count) {
  // With no lines, this returns true without writing out_array or out_count, unlike store_records.
  if (lines.empty()) return true;
  // calloc zeroes the block, so a line without characters keeps a null character_boxes pointer and
  // a zero count.
  auto* block = allocate_records<VNTextObservationRaw>(lines.size());
  if (block == nullptr) return false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const TextLineLayout& line = lines[i];
    VNTextObservationRaw& record = block[i];
    record.bbox_x = line.box.x;
    record.bbox_y = line.box.y;
    record.bbox_w = line.box.width;
    record.bbox_h = line.box.height;
    record.confidence = line.confidence;
    record._pad = 0;
    if (!line.characters.empty()) {
      record.character_boxes = allocate_records<VNSimpleRectRaw>(line.characters.size());
      if (record.character_boxes == nullptr) {
        // Passing i releases the records before this one together with their character blocks.
        // This record's pointer is null, and the records after it are still zeroed.
        vn_text_observations_free(block, static_cast<int64_t>(i));
        return false;
      }
      for (size_t c = 0; c < line.characters.size(); ++c) {
        record.character_boxes[c] =
            simple_rect(line.characters[c].box, line.characters[c].confidence);
      }
      // The count is set only after its boxes are filled, so a record never claims boxes it lacks.
      record.character_box_count = static_cast<int64_t>(line.characters.size());
    }
  }
  *out_array = block;
  *out_count = static_cast<int64_t>(lines.size());
  return true;
}

int32_t detect_text_observations(const char* path, bool report_character_boxes,
                                 const RegionOfInterest& roi, VNTextObservationRaw** out_array,
                                 int64_t* out_count, char** out_error_message) {
  std::vector<TextLineLayout> lines;
  int32_t code = find_lines_in_path(path, report_character_boxes, roi, kObservationsFailed, lines,
                                    out_error_message);
  if (code != VN_OK) return code;
  // A failed allocation becomes VN_ERROR_REQUEST with "out of memory" after the observations
  // prefix.
  return handed_over(store_text_observations(lines, out_array, out_count), kObservationsFailed,
                     out_error_message);
}

}  // namespace
}  // namespace quorin::vision_bridge::further

using namespace quorin::vision_bridge::further;

extern "C" {

// report_character_boxes is ignored because the rectangles request always looks for lines only.
int32_t vn_detect_text_rectangles_in_path(const char* path, bool report_character_boxes,
                                          VNSimpleRectRaw** out_array, int64_t* out_count,
                                          char** out_error_message) {
  (void)report_character_boxes;
  return array_request(
      ArrayOutputs{out_array, out_count, out_error_message}, kRectanglesFailed,
      vn_simple_rects_free,
      [&] { return detect_text_rectangles(path, out_array, out_count, out_error_message); });
}

int32_t vn_detect_text_observations_in_path(const char* path, bool report_character_boxes,
                                            double region_x, double region_y, double region_w,
                                            double region_h, bool use_region_of_interest,
                                            bool prefer_background_processing, bool uses_cpu_only,
                                            int64_t revision, bool set_revision,
                                            VNTextObservationRaw** out_array, int64_t* out_count,
                                            char** out_error_message) {
  // The engine has no background mode, no other processor and a single revision.
  (void)prefer_background_processing;
  (void)uses_cpu_only;
  (void)revision;
  (void)set_revision;
  // The region values are carried through but apply only when use_region_of_interest is set.
  // find_lines_in_path validates them against the loaded image.
  const RegionOfInterest roi{.enabled = use_region_of_interest,
                             .x = region_x,
                             .y = region_y,
                             .w = region_w,
                             .h = region_h};
  // Unlike the saliency and registration entry points, no CvGuard is passed here.
  return array_request(ArrayOutputs{out_array, out_count, out_error_message}, kObservationsFailed,
                       vn_text_observations_free, [&] {
                         return detect_text_observations(path, report_character_boxes, roi,
                                                         out_array, out_count, out_error_message);
                       });
}

// Frees each record's character_boxes block as well as the array itself.
void vn_text_observations_free(void* array, int64_t count) {
  free_records<VNTextObservationRaw>(array, count, &VNTextObservationRaw::character_boxes);
}

// Frees a block of VNSimpleRectRaw records. Both the rectangles request and the objectness
// saliency request use it.
void vn_simple_rects_free(void* array, int64_t count) {
  free_records<VNSimpleRectRaw>(array, count);
}

}  // extern "C"
