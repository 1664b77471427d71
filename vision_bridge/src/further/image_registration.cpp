#include "further/image_registration.h"

#include <algorithm>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

namespace quorin::vision_bridge::further {
namespace {

// A phase-correlation peak below this is noise: unrelated images peak at about 0.03 to 0.11,
// shifted copies near 1.
constexpr double kMinimumPeakResponse = 0.2;
constexpr int kFeatureCount = 4000;
constexpr double kLoweRatio = 0.75;
constexpr int kMinimumInliers = 12;
constexpr double kRansacReprojectionPixels = 3.0;
constexpr double kFineReprojectionPixels = 1.0;
// Registration runs on copies at most this large on their longer side: the loader admits images
// far larger, whose spectra and correlation images would need gigabytes.
constexpr double kWorkingSide = 1024.0;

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

}  // namespace

std::optional<Translation> register_translation(const cv::Mat& targeted, const cv::Mat& reference) {
  const double scale = working_scale(targeted, reference);
  cv::Mat target_f, reference_f;
  scaled(targeted, scale).convertTo(target_f, CV_32F);
  scaled(reference, scale).convertTo(reference_f, CV_32F);
  cv::Mat window;
  cv::createHanningWindow(window, reference_f.size(), CV_32F);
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
  // Keypoints found on the pyramid's coarser levels are placed only to within that level's
  // pixel, which tilts a homography by pixels at the image's corners; those from the full-size
  // level are placed exactly. So the matches are sorted into all, and full-size in both images.
  std::vector<cv::Point2f> from, to, fine_from, fine_to;
  for (const auto& pair : candidates) {
    if (pair.size() < 2 || pair[0].distance >= kLoweRatio * pair[1].distance) continue;
    const cv::KeyPoint& a = target_points[pair[0].queryIdx];
    const cv::KeyPoint& b = reference_points[pair[0].trainIdx];
    from.push_back(a.pt);
    to.push_back(b.pt);
    if (a.octave == 0 && b.octave == 0) {
      fine_from.push_back(a.pt);
      fine_to.push_back(b.pt);
    }
  }
  if (static_cast<int>(from.size()) < kMinimumInliers) return std::nullopt;
  std::vector<unsigned char> inliers;
  cv::Mat found = cv::findHomography(from, to, cv::RANSAC, kRansacReprojectionPixels, inliers);
  if (found.empty() || cv::countNonZero(inliers) < kMinimumInliers) return std::nullopt;
  cv::Matx33d homography(found);
  if (!finite(homography)) return std::nullopt;

  // Fit again to the full-size matches that agree with the estimate, when there are enough.
  std::vector<cv::Point2f> agreeing_from, agreeing_to;
  for (size_t i = 0; i < fine_from.size(); ++i) {
    const cv::Vec3d p = homography * cv::Vec3d(fine_from[i].x, fine_from[i].y, 1);
    if (std::abs(p[2]) < 1e-12) continue;
    if (std::hypot(p[0] / p[2] - fine_to[i].x, p[1] / p[2] - fine_to[i].y) <=
        kRansacReprojectionPixels) {
      agreeing_from.push_back(fine_from[i]);
      agreeing_to.push_back(fine_to[i]);
    }
  }
  if (static_cast<int>(agreeing_from.size()) < kMinimumInliers) return homography;
  cv::Mat fine =
      cv::findHomography(agreeing_from, agreeing_to, cv::RANSAC, kFineReprojectionPixels);
  if (fine.empty() || !finite(cv::Matx33d(fine))) return homography;
  return cv::Matx33d(fine);
}

// Patches of this side, on a grid of this many columns and rows over the reference, measure what
// the estimate still gets wrong at full size.
constexpr int kPatchSide = 64;
constexpr int kPatchColumns = 12;
constexpr int kPatchRows = 9;
// A patch flatter than this (standard deviation of its grey values) has nothing to measure.
constexpr double kMinimumPatchContrast = 8.0;
constexpr double kMinimumPatchResponse = 0.3;
constexpr double kMaximumPatchShift = 6.0;
constexpr int kMinimumPatches = 8;
constexpr int kRefinementPasses = 2;

// Refines a homography (target to reference, OpenCV's coordinates) at full size, whatever the
// size of the copies it was estimated on: around points spread over the reference, the target
// is warped onto the reference by the estimate, and the shift that remains between the two
// patches is measured by phase correlation. The estimate is kept when too few patches measure.
cv::Matx33d refine_with_patches(const cv::Mat& targeted, const cv::Mat& reference,
                                const cv::Matx33d& estimate) {
  const int half = kPatchSide / 2;
  if (reference.cols < 2 * kPatchSide || reference.rows < 2 * kPatchSide) return estimate;
  const cv::Matx33d inverse = estimate.inv();
  cv::Mat window;
  cv::createHanningWindow(window, cv::Size(kPatchSide, kPatchSide), CV_32F);
  std::vector<cv::Point2f> from, to;
  for (int row = 0; row < kPatchRows; ++row) {
    for (int column = 0; column < kPatchColumns; ++column) {
      const int left = half + (reference.cols - 3 * half) * column / (kPatchColumns - 1) - half / 2;
      const int top = half + (reference.rows - 3 * half) * row / (kPatchRows - 1) - half / 2;
      const cv::Rect area(left, top, kPatchSide, kPatchSide);
      if ((area & cv::Rect(0, 0, reference.cols, reference.rows)) != area) continue;
      cv::Mat reference_patch;
      reference(area).convertTo(reference_patch, CV_32F);
      cv::Scalar mean, deviation;
      cv::meanStdDev(reference_patch, mean, deviation);
      if (deviation[0] < kMinimumPatchContrast) continue;
      // The whole patch must come from inside the target.
      bool inside = true;
      for (const cv::Point2d corner :
           {cv::Point2d(area.x, area.y), cv::Point2d(area.br().x, area.y),
            cv::Point2d(area.x, area.br().y), cv::Point2d(area.br().x, area.br().y)}) {
        const cv::Vec3d p = inverse * cv::Vec3d(corner.x, corner.y, 1);
        const double x = p[0] / p[2], y = p[1] / p[2];
        inside = inside && p[2] > 0 && x >= 0 && y >= 0 && x < targeted.cols && y < targeted.rows;
      }
      if (!inside) continue;
      const cv::Matx33d into_patch(1, 0, -area.x, 0, 1, -area.y, 0, 0, 1);
      cv::Mat warped_patch;
      cv::warpPerspective(targeted, warped_patch, cv::Mat(into_patch * estimate), area.size(),
                          cv::INTER_LINEAR, cv::BORDER_REPLICATE);
      warped_patch.convertTo(warped_patch, CV_32F);
      double response = 0.0;
      // warped(x) = reference(x - shift), so reference point q shows target point
      // estimate^-1 (q + shift).
      const cv::Point2d shift =
          cv::phaseCorrelate(reference_patch, warped_patch, window, &response);
      if (!(response >= kMinimumPatchResponse) ||
          std::hypot(shift.x, shift.y) > kMaximumPatchShift) {
        continue;
      }
      const cv::Point2d centre(area.x + half, area.y + half);
      const cv::Vec3d p = inverse * cv::Vec3d(centre.x + shift.x, centre.y + shift.y, 1);
      from.emplace_back(p[0] / p[2], p[1] / p[2]);
      to.emplace_back(centre.x, centre.y);
    }
  }
  if (static_cast<int>(from.size()) < kMinimumPatches) return estimate;
  cv::Mat refined = cv::findHomography(from, to, cv::RANSAC, kFineReprojectionPixels);
  if (refined.empty() || !finite(cv::Matx33d(refined))) return estimate;
  return cv::Matx33d(refined);
}

}  // namespace

std::optional<cv::Matx33d> register_homography(const cv::Mat& targeted, const cv::Mat& reference) {
  const double scale = working_scale(targeted, reference);
  std::optional<cv::Matx33d> small =
      match_homography(scaled(targeted, scale), scaled(reference, scale));
  if (!small) return std::nullopt;
  cv::Matx33d homography = scaling(scale).inv() * *small * scaling(scale);
  // A second pass measures patches that the first already brought within a fraction of a pixel.
  for (int pass = 0; pass < kRefinementPasses; ++pass) {
    homography = refine_with_patches(targeted, reference, homography);
  }
  cv::Matx33d result =
      to_bottom_left(reference.rows) * homography * to_bottom_left(targeted.rows).inv();
  if (!finite(result) || std::abs(result(2, 2)) < 1e-12) return std::nullopt;
  result *= 1.0 / result(2, 2);
  if (!finite(result)) return std::nullopt;
  return result;
}

}  // namespace quorin::vision_bridge::further
