#include "further/image_registration.h"

#include <algorithm>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

namespace quorin::vision_bridge::further {
namespace {

// A phase-correlation peak below this is noise: unrelated images peak at about 0.03 to 0.11,
// shifted copies near 1.
constexpr double kMinimumPeakResponse = 0.2;
constexpr int kFeatureCount = 4000;
constexpr double kLoweRatio = 0.75;
constexpr int kMinimumInliers = 12;
constexpr double kRansacReprojectionPixels = 3.0;
// Registration runs on copies at most this large on their longer side: the loader admits images
// far larger, whose spectra and correlation images would need gigabytes.
constexpr double kWorkingSide = 2048.0;

double working_scale(const cv::Mat& a, const cv::Mat& b) {
  const int longest = std::max({a.cols, a.rows, b.cols, b.rows});
  return longest > kWorkingSide ? kWorkingSide / longest : 1.0;
}

cv::Mat scaled(const cv::Mat& image, double scale) {
  if (scale == 1.0) return image;
  cv::Mat small;
  cv::resize(image, small, cv::Size(), scale, scale, cv::INTER_AREA);
  return small;
}

// From a full image's pixel coordinates to those of its copy scaled by `scale` (resizing keeps
// the pixel centres' grid, so the corner of the image stays put).
cv::Matx33d scaling(double scale) {
  const double offset = 0.5 * scale - 0.5;
  return cv::Matx33d(scale, 0, offset, 0, scale, offset, 0, 0, 1);
}

// From OpenCV's pixel coordinates (origin at the top left, centres at integers) to the
// interface's (origin at the bottom left, y upwards, centres at half-integers), for an image of
// `height` rows.
cv::Matx33d to_bottom_left(int height) {
  return cv::Matx33d(1, 0, 0.5, 0, -1, height - 0.5, 0, 0, 1);
}

// Finite, and within what the interface's 32-bit floats hold.
bool finite(const cv::Matx33d& m) {
  for (double value : m.val) {
    if (!std::isfinite(value) || std::abs(value) > 1e30) return false;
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
  const double scale = working_scale(targeted, reference);
  cv::Mat target_f, reference_f;
  scaled(targeted, scale).convertTo(target_f, CV_64F);
  scaled(reference, scale).convertTo(reference_f, CV_64F);
  cv::Mat window;
  cv::createHanningWindow(window, reference_f.size(), CV_64F);
  double response = 0.0;
  // Where the target's content lies relative to the reference's, in OpenCV's coordinates.
  const cv::Point2d shift = cv::phaseCorrelate(reference_f, target_f, window, &response);
  if (!std::isfinite(response) || response < kMinimumPeakResponse || !std::isfinite(shift.x) ||
      !std::isfinite(shift.y)) {
    return std::nullopt;
  }
  // Carrying the target back is the opposite shift; y flips with the origin.
  return Translation{.tx = -shift.x / scale, .ty = shift.y / scale};
}

namespace {

// The homography from the target's pixels to the reference's, both in OpenCV's coordinates.
std::optional<cv::Matx33d> match_homography(const cv::Mat& targeted, const cv::Mat& reference) {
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
  return refine(targeted, reference, homography);
}

}  // namespace

std::optional<cv::Matx33d> register_homography(const cv::Mat& targeted, const cv::Mat& reference) {
  const double scale = working_scale(targeted, reference);
  std::optional<cv::Matx33d> small =
      match_homography(scaled(targeted, scale), scaled(reference, scale));
  if (!small) return std::nullopt;
  const cv::Matx33d homography = scaling(scale).inv() * *small * scaling(scale);
  cv::Matx33d result =
      to_bottom_left(reference.rows) * homography * to_bottom_left(targeted.rows).inv();
  if (!finite(result) || std::abs(result(2, 2)) < 1e-12) return std::nullopt;
  result *= 1.0 / result(2, 2);
  if (!finite(result)) return std::nullopt;
  return result;
}

}  // namespace quorin::vision_bridge::further
