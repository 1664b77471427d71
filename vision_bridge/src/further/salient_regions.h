#pragma once
// Salient regions of an image from OpenCV's static saliency maps.

#include <opencv2/core.hpp>
#include <vector>

#include "further/cv_image.h"

namespace quorin::vision_bridge::further {

enum class SaliencyKind {
  // Objects that stand out from their surroundings: the fine-grained centre-surround map.
  objectness,
  // Where the eye goes first: the spectral-residual map.
  attention,
};

struct SalientRegion {
  NormalisedBox box;
  float confidence = 0.0f;  // the mean of the normalised map over the region, 0..1
};

// The regions of `grey` (CV_8UC1), most confident first; none for an image without contrast.
std::vector<SalientRegion> find_salient_regions(const cv::Mat& grey, SaliencyKind kind);

}  // namespace quorin::vision_bridge::further
