#include "further/image_registration.h"

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

namespace quorin::vision_bridge::further {
namespace {

// A phase-correlation peak below this is noise: the images share no shifted structure.
constexpr double kMinimumPeakResponse = 0.03;
constexpr int kFeatureCount = 4000;
constexpr double kLoweRatio = 0.75;
constexpr int kMinimumInliers = 12;
constexpr double kRansacReprojectionPixels = 3.0;

// From OpenCV's pixel coordinates (origin at the top left, centres at integers) to the
// interface's (origin at the bottom left, y upwards, centres at half-integers), for an image of
// `height` rows.
cv::Matx33d to_bottom_left(int height) {
  return cv::Matx33d(1, 0, 0.5, 0, -1, height - 0.5, 0, 0, 1);
}

bool finite(const cv::Matx33d& m) {
  for (double value : m.val) {
    if (!std::isfinite(value)) return false;
  }
  return true;
}

// Refines a homography from target to reference by maximising the correlation of the images;
// keeps the estimate when the refinement does not converge or moves far from it.
cv::Matx33d refine(const cv::Mat& targeted, const cv::Mat& reference, const cv::Matx33d& estimate) {
  // The correlation works on the reference's grid: its warp carries reference pixels to target
  // pixels, the inverse of the estimate.
  cv::Mat warp(cv::Matx33f(cv::Matx33d(estimate.inv())));
  try {
    cv::findTransformECC(
        reference, targeted, warp, cv::MOTION_HOMOGRAPHY,
        cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 60, 1e-6), cv::noArray(),
        5);
  } catch (const cv::Exception&) {
    return estimate;
  }
  cv::Matx33d refined = cv::Matx33d(cv::Matx33f(warp)).inv();
  if (!finite(refined) || std::abs(refined(2, 2)) < 1e-12) return estimate;
  refined *= 1.0 / refined(2, 2);
  // A refinement that moves a corner of the target by more than a few pixels went astray.
  const cv::Point2d corners[] = {{0, 0},
                                 {targeted.cols - 1.0, 0},
                                 {0, targeted.rows - 1.0},
                                 {targeted.cols - 1.0, targeted.rows - 1.0}};
  for (const cv::Point2d& corner : corners) {
    const cv::Vec3d a = estimate * cv::Vec3d(corner.x, corner.y, 1);
    const cv::Vec3d b = refined * cv::Vec3d(corner.x, corner.y, 1);
    if (std::hypot(a[0] / a[2] - b[0] / b[2], a[1] / a[2] - b[1] / b[2]) > 4.0) return estimate;
  }
  return refined;
}

}  // namespace

std::optional<Translation> register_translation(const cv::Mat& targeted, const cv::Mat& reference) {
  cv::Mat target_f, reference_f;
  targeted.convertTo(target_f, CV_64F);
  reference.convertTo(reference_f, CV_64F);
  cv::Mat window;
  cv::createHanningWindow(window, reference.size(), CV_64F);
  double response = 0.0;
  // Where the target's content lies relative to the reference's, in OpenCV's coordinates.
  const cv::Point2d shift = cv::phaseCorrelate(reference_f, target_f, window, &response);
  if (!std::isfinite(response) || response < kMinimumPeakResponse || !std::isfinite(shift.x) ||
      !std::isfinite(shift.y)) {
    return std::nullopt;
  }
  // Carrying the target back is the opposite shift; y flips with the origin.
  return Translation{.tx = -shift.x, .ty = shift.y};
}

std::optional<cv::Matx33d> register_homography(const cv::Mat& targeted, const cv::Mat& reference) {
  cv::Ptr<cv::ORB> orb = cv::ORB::create(kFeatureCount);
  std::vector<cv::KeyPoint> target_points, reference_points;
  cv::Mat target_descriptors, reference_descriptors;
  orb->detectAndCompute(targeted, cv::noArray(), target_points, target_descriptors);
  orb->detectAndCompute(reference, cv::noArray(), reference_points, reference_descriptors);
  if (target_descriptors.empty() || reference_descriptors.empty()) return std::nullopt;

  cv::BFMatcher matcher(cv::NORM_HAMMING);
  std::vector<std::vector<cv::DMatch>> candidates;
  matcher.knnMatch(target_descriptors, reference_descriptors, candidates, 2);
  std::vector<cv::Point2f> from, to;
  for (const auto& pair : candidates) {
    if (pair.size() < 2 || pair[0].distance >= kLoweRatio * pair[1].distance) continue;
    from.push_back(target_points[pair[0].queryIdx].pt);
    to.push_back(reference_points[pair[0].trainIdx].pt);
  }
  if (static_cast<int>(from.size()) < kMinimumInliers) return std::nullopt;
  std::vector<unsigned char> inliers;
  cv::Mat found = cv::findHomography(from, to, cv::RANSAC, kRansacReprojectionPixels, inliers);
  if (found.empty() || cv::countNonZero(inliers) < kMinimumInliers) return std::nullopt;
  cv::Matx33d homography(found);
  if (!finite(homography)) return std::nullopt;
  homography = refine(targeted, reference, homography);

  cv::Matx33d result =
      to_bottom_left(reference.rows) * homography * to_bottom_left(targeted.rows).inv();
  if (!finite(result) || std::abs(result(2, 2)) < 1e-12) return std::nullopt;
  return result * (1.0 / result(2, 2));
}

}  // namespace quorin::vision_bridge::further
