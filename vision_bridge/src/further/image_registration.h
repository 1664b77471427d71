#pragma once
// Registering one image onto another: the transform that carries the targeted image's pixels
// onto the reference image, in pixel coordinates with the origin at the bottom left and y
// upwards (pixel centres at half-integers).

#include <opencv2/core.hpp>
#include <optional>

namespace quorin::vision_bridge::further {

struct Translation {
  double tx = 0.0;
  double ty = 0.0;
};

// Both CV_8UC1 of the same size. Nothing when no translation stands out (an image without
// structure, or unrelated images).
std::optional<Translation> register_translation(const cv::Mat& targeted, const cv::Mat& reference);

// Both CV_8UC1, of any sizes. Nothing when too few features match consistently.
std::optional<cv::Matx33d> register_homography(const cv::Mat& targeted, const cv::Mat& reference);

}  // namespace quorin::vision_bridge::further
