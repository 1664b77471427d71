// Objectness- and attention-based saliency.

#include "further/cv_image.h"
#include "further/entry_points.h"
#include "further/salient_regions.h"

namespace quorin::vision_bridge::further {
namespace {

constexpr std::string_view kObjectnessFailed = "objectness saliency request failed: ";
constexpr std::string_view kAttentionFailed = "VNImageRequestHandler.perform(saliency) failed: ";

int32_t objectness_saliency(const char* path, VNSimpleRectRaw** out_array, int64_t* out_count,
                            char** out_error_message) {
  // load_request_mat receives the message slot and is the step that reports this load failure.
  std::optional<cv::Mat> grey = load_request_mat(path, out_error_message);
  if (!grey) return VN_ERROR_IMAGE_LOAD;
  std::vector<VNSimpleRectRaw> records;
  // The regions come most confident first, and the records keep that order.
  for (const SalientRegion& region : find_salient_regions(*grey, SaliencyKind::objectness)) {
    records.push_back(VNSimpleRectRaw{.x = region.box.x,
                                      .y = region.box.y,
                                      .w = region.box.width,
                                      .h = region.box.height,
                                      .confidence = region.confidence,
                                      ._pad = 0});
  }
  // No regions gives NULL, 0 and VN_OK. A failed allocation gives VN_ERROR_REQUEST and the message
  // "objectness saliency request failed: out of memory".
  return handed_over(store_records(records, out_array, out_count), kObjectnessFailed,
                     out_error_message);
}

// Writes the out-parameters only when it succeeds.
int32_t attention_saliency(const char* path, VNSaliencyRegionRaw** out_array, int64_t* out_count,
                           char** out_error_message) {
  // The image is loaded here rather than through load_request_mat, so the message is built
  // locally, with a capital C unlike load_message.
  std::optional<cv::Mat> grey = load_grey_mat(path);
  if (!grey) {
    set_error_message(out_error_message, "Could not load image at " + display_path(path));
    return VN_ERROR_IMAGE_LOAD;
  }
  std::vector<VNSaliencyRegionRaw> records;
  for (const SalientRegion& region : find_salient_regions(*grey, SaliencyKind::attention)) {
    records.push_back(VNSaliencyRegionRaw{.confidence = region.confidence,
                                          .bbox_x = region.box.x,
                                          .bbox_y = region.box.y,
                                          .bbox_w = region.box.width,
                                          .bbox_h = region.box.height});
  }
  // As for objectness, an empty result hands over NULL and 0, and a failed allocation reports out
  // of memory under the attention prefix.
  return handed_over(store_records(records, out_array, out_count), kAttentionFailed,
                     out_error_message);
}

}  // namespace
}  // namespace quorin::vision_bridge::further

using namespace quorin::vision_bridge::further;

extern "C" {

int32_t vn_objectness_saliency_in_path(const char* path, VNSimpleRectRaw** out_array,
                                       int64_t* out_count, char** out_error_message) {
  // array_request also receives the function that frees these records.
  return array_request(
      ArrayOutputs{out_array, out_count, out_error_message}, kObjectnessFailed,
      vn_simple_rects_free,
      [&] { return objectness_saliency(path, out_array, out_count, out_error_message); },
      CvGuard{});
}

int32_t vn_attention_saliency_in_path(const char* path, VNSaliencyRegionRaw** out_array,
                                      int64_t* out_count, char** out_error_message) {
  // Only this request passes OutputsOnFailure::untouched, which matches the promise above
  // attention_saliency.
  return array_request(
      ArrayOutputs{out_array, out_count, out_error_message}, kAttentionFailed,
      vn_saliency_regions_free,
      [&] { return attention_saliency(path, out_array, out_count, out_error_message); }, CvGuard{},
      OutputsOnFailure::untouched);
}

// Releases a block handed out by attention_saliency, given the count that went with it.
void vn_saliency_regions_free(void* array, int64_t count) {
  free_records<VNSaliencyRegionRaw>(array, count);
}

}  // extern "C"
