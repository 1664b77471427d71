// Requests this system has no model for. Person instance masks, animal body pose and 3D human
// body pose answer as a system that does not offer them: -3 at once, without a message, with
// empty outputs. Image classification reports why it failed.

#include <cstdlib>

#include "further/entry_points.h"
#include "decoding/image_loading.h"

namespace quorin::vision_bridge::further {
namespace {

constexpr std::string_view kClassifyFailed = "classify request failed: ";
constexpr std::string_view kNoClassifier =
    "no image classification model is available on this system";

template <typename Record>
int32_t not_offered(Record** out_array, int64_t* out_count) {
  if (out_array != nullptr) *out_array = nullptr;
  if (out_count != nullptr) *out_count = 0;
  return VN_ERROR_REQUEST;
}

int32_t classify_image(const char* path, char** out_error_message) {
  // The image is still checked first, so a bad file is reported as such.
  PixPtr grey = load_request_image(path, out_error_message);
  if (!grey) return VN_ERROR_IMAGE_LOAD;
  set_prefixed_message(out_error_message, kClassifyFailed, kNoClassifier);
  return VN_ERROR_REQUEST;
}

}  // namespace
}  // namespace quorin::vision_bridge::further

using namespace quorin::vision_bridge::further;

extern "C" {

int32_t vn_classify_image_in_path(const char* path, VNClassificationRaw** out_array,
                                  int64_t* out_count, char** out_error_message) {
  return array_request(ArrayOutputs{out_array, out_count, out_error_message}, kClassifyFailed,
                       vn_classifications_free,
                       [&] { return classify_image(path, out_error_message); });
}

int32_t vn_person_instance_mask_in_path(const char* path, int64_t* out_width, int64_t* out_height,
                                        int64_t* out_bytes_per_row, uint8_t** out_mask,
                                        char** out_error_message) {
  (void)path;
  (void)out_error_message;
  if (out_width != nullptr) *out_width = 0;
  if (out_height != nullptr) *out_height = 0;
  if (out_bytes_per_row != nullptr) *out_bytes_per_row = 0;
  if (out_mask != nullptr) *out_mask = nullptr;
  return VN_ERROR_REQUEST;
}

int32_t vn_detect_animal_body_pose_in_path(const char* path, VNAnimalJointRaw** out_array,
                                           int64_t* out_count, char** out_error_message) {
  (void)path;
  (void)out_error_message;
  return not_offered(out_array, out_count);
}

int32_t vn_detect_human_body_pose_3d_in_path(const char* path, VNHumanJoint3DRaw** out_array,
                                             int64_t* out_count, char** out_error_message) {
  (void)path;
  (void)out_error_message;
  return not_offered(out_array, out_count);
}

void vn_classifications_free(void* array, int64_t count) {
  free_records<VNClassificationRaw>(array, count, &VNClassificationRaw::identifier);
}

void vn_animal_joints_free(void* array, int64_t count) {
  free_records<VNAnimalJointRaw>(array, count, &VNAnimalJointRaw::name);
}

void vn_human_joints_3d_free(void* array, int64_t count) {
  free_records<VNHumanJoint3DRaw>(array, count, &VNHumanJoint3DRaw::name,
                                  &VNHumanJoint3DRaw::parent_joint);
}

void vn_mask_buffer_free(uint8_t* mask, int64_t length) {
  (void)length;
  std::free(mask);
}

}  // extern "C"
