#pragma once
// Image files as OpenCV matrices, through the bridge's format-checked loader and its limits, and
// boxes turned into the interface's coordinates.

#include <opencv2/core.hpp>
#include <optional>
#include <string_view>
#include <utility>

#include "further/outputs.h"

namespace quorin::vision_bridge::further {

// The first frame or page of the file as 8-bit grey (CV_8UC1, top row first), or nothing when
// the bridge's loader refuses it.
std::optional<cv::Mat> load_grey_mat(const char* path);

// The request's image as a matrix, or nothing with the load message stored.
std::optional<cv::Mat> load_request_mat(const char* path, char** out_error_message);

struct NormalisedBox {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
};

// A pixel rectangle (origin at the top left) of an image of `size`, normalised with the origin
// at the bottom left.
NormalisedBox normalise(const cv::Rect2d& rect, cv::Size size);

// As `guarded`, but an OpenCV failure is described by its own message rather than the whole
// diagnostic text of its what().
template <typename Body, typename OnFailure>
int32_t cv_guarded(Body&& body, OnFailure&& on_failure) {
  return guarded(
      [&]() -> int32_t {
        try {
          return body();
        } catch (const cv::Exception& e) {
          return on_failure(std::string_view(e.err));
        }
      },
      on_failure);
}

// `cv_guarded` as a guard of entry_points.h.
struct CvGuard {
  template <typename Body, typename OnFailure>
  int32_t operator()(Body&& body, OnFailure&& on_failure) const {
    return cv_guarded(std::forward<Body>(body), std::forward<OnFailure>(on_failure));
  }
};

}  // namespace quorin::vision_bridge::further
