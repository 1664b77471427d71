// Trajectories follow objects across timed frames of a sequence; a single still image has no
// timestamps and so no trajectories.

#include <cstdlib>

#include "further/outputs.h"
#include "image_loading.h"

namespace quorin::vision_bridge::further {
namespace {

constexpr std::string_view kTrajectoriesFailed = "trajectories request failed: ";

int32_t detect_trajectories(const char* path, char** out_error_message) {
  PixPtr grey = load_image_file(path);
  if (!grey) {
    set_error_message(out_error_message, load_message(path));
    return VN_ERROR_IMAGE_LOAD;
  }
  return VN_OK;
}

}  // namespace
}  // namespace quorin::vision_bridge::further

using namespace quorin::vision_bridge;
using namespace quorin::vision_bridge::further;

extern "C" {

int32_t vn_detect_trajectories_in_path(const char* path, int64_t trajectory_length,
                                       VNTrajectoryRaw** out_array, int64_t* out_count,
                                       char** out_error_message) {
  (void)trajectory_length;
  if (out_array == nullptr || out_count == nullptr) {
    return required_out_parameters_missing(out_array, out_count, out_error_message);
  }
  *out_array = nullptr;
  *out_count = 0;
  return guarded([&] { return detect_trajectories(path, out_error_message); },
                 [&](std::string_view description) {
                   set_prefixed_message(out_error_message, kTrajectoriesFailed, description);
                   return VN_ERROR_REQUEST;
                 });
}

void vn_trajectories_free(void* array, int64_t count) {
  (void)count;
  std::free(array);
}

}  // extern "C"
