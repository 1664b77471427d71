// Animal recognition: cat faces, with OpenCV's frontal cat-face cascade.

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "c_interface/ffi_string.h"
#include "further/cv_image.h"
#include "further/entry_points.h"

#ifndef VN_CAT_FACE_CASCADE
#define VN_CAT_FACE_CASCADE \
  "/usr/share/opencv4/haarcascades/haarcascade_frontalcatface_extended.xml"
#endif

namespace quorin::vision_bridge::further {
namespace {

constexpr std::string_view kAnimalFailed = "animal request failed: ";
constexpr std::string_view kCat = "Cat";

// Faces are searched for on a copy at most this large: a face that matters in a screenshot is
// tens of pixels wide there, and the search time grows with the area.
constexpr double kWorkingSide = 640.0;
constexpr int kMinimumNeighbours = 3;
constexpr double kScaleStep = 1.1;
constexpr int kMinimumFaceSide = 24;

// The cascade keeps scratch buffers while it searches, so each thread has its own, loaded on
// its first call.
cv::CascadeClassifier* cat_face_cascade() {
  thread_local std::unique_ptr<cv::CascadeClassifier> cascade = [] {
    auto loaded = std::make_unique<cv::CascadeClassifier>();
    if (!loaded->load(VN_CAT_FACE_CASCADE)) loaded.reset();
    return loaded;
  }();
  return cascade.get();
}

struct CatFace {
  NormalisedBox box;
  float confidence = 0.0f;
};

// False when the cascade cannot be loaded.
bool find_cat_faces(const cv::Mat& grey, std::vector<CatFace>& faces) {
  cv::CascadeClassifier* cascade = cat_face_cascade();
  if (cascade == nullptr) return false;
  cv::Mat work = grey;
  const double scale = kWorkingSide / std::max(grey.cols, grey.rows);
  if (scale < 1.0) cv::resize(grey, work, cv::Size(), scale, scale, cv::INTER_AREA);
  cv::equalizeHist(work, work);
  std::vector<cv::Rect> rects;
  std::vector<int> neighbours;
  cascade->detectMultiScale(work, rects, neighbours, kScaleStep, kMinimumNeighbours, 0,
                            cv::Size(kMinimumFaceSide, kMinimumFaceSide));
  for (size_t i = 0; i < rects.size(); ++i) {
    // More agreeing neighbouring windows, more certainty: a face just at the threshold gets 0.5.
    const double n = i < neighbours.size() ? neighbours[i] : kMinimumNeighbours;
    faces.push_back(CatFace{.box = normalise(cv::Rect2d(rects[i]), work.size()),
                            .confidence = static_cast<float>(n / (n + kMinimumNeighbours))});
  }
  return true;
}

int32_t recognize_animals(const char* path, VNRecognizedAnimalRaw** out_array, int64_t* out_count,
                          char** out_error_message) {
  std::optional<cv::Mat> grey = load_request_mat(path, out_error_message);
  if (!grey) return VN_ERROR_IMAGE_LOAD;
  std::vector<CatFace> faces;
  if (!find_cat_faces(*grey, faces)) {
    set_prefixed_message(out_error_message, kAnimalFailed,
                         "the cat-face model could not be loaded from " VN_CAT_FACE_CASCADE);
    return VN_ERROR_REQUEST;
  }
  if (faces.empty()) return VN_OK;
  auto* block = allocate_records<VNRecognizedAnimalRaw>(faces.size());
  if (block == nullptr) {
    set_prefixed_message(out_error_message, kAnimalFailed, kOutOfMemory);
    return VN_ERROR_REQUEST;
  }
  for (size_t i = 0; i < faces.size(); ++i) {
    block[i].identifier = ffi_string(kCat);
    block[i].confidence = faces[i].confidence;
    block[i].bbox_x = faces[i].box.x;
    block[i].bbox_y = faces[i].box.y;
    block[i].bbox_w = faces[i].box.width;
    block[i].bbox_h = faces[i].box.height;
  }
  *out_array = block;
  *out_count = static_cast<int64_t>(faces.size());
  return VN_OK;
}

}  // namespace
}  // namespace quorin::vision_bridge::further

using namespace quorin::vision_bridge::further;

extern "C" {

int32_t vn_recognize_animals_in_path(const char* path, VNRecognizedAnimalRaw** out_array,
                                     int64_t* out_count, char** out_error_message) {
  return array_request(
      ArrayOutputs{out_array, out_count, out_error_message}, kAnimalFailed,
      vn_recognized_animals_free,
      [&] { return recognize_animals(path, out_array, out_count, out_error_message); }, CvGuard{});
}

void vn_recognized_animals_free(void* array, int64_t count) {
  free_records<VNRecognizedAnimalRaw>(array, count, &VNRecognizedAnimalRaw::identifier);
}

}  // extern "C"
