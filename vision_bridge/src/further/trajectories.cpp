// Trajectories follow objects across timed frames of a sequence; a single still image has no
// timestamps and so no trajectories.

#include "further/entry_points.h"
#include "decoding/image_loading.h"

namespace quorin::vision_bridge::further {
namespace {

constexpr std::string_view kTrajectoriesFailed = "trajectories request failed: ";

int32_t detect_trajectories(const char* path, char** out_error_message) {
  PixPtr grey = load_request_image(path, out_error_message);
  if (!grey) return VN_ERROR_IMAGE_LOAD;
  return VN_OK;
}

}  // namespace
}  // namespace quorin::vision_bridge::further

using namespace quorin::vision_bridge::further;

extern "C" {

int32_t vn_detect_trajectories_in_path(const char* path, int64_t trajectory_length,
                                       VNTrajectoryRaw** out_array, int64_t* out_count,
                                       char** out_error_message) {
  (void)trajectory_length;
  return array_request(ArrayOutputs{out_array, out_count, out_error_message}, kTrajectoriesFailed,
                       vn_trajectories_free,
                       [&] { return detect_trajectories(path, out_error_message); });
}

void vn_trajectories_free(void* array, int64_t count) {
  free_records<VNTrajectoryRaw>(array, count);
}

}  // extern "C"
