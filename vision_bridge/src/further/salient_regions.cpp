#include "further/salient_regions.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <opencv2/saliency.hpp>

namespace quorin::vision_bridge::further {
namespace {

// Both maps describe coarse structure, so they are computed on a small copy; boxes are
// normalised, so the scale does not show in the results.
constexpr double kWorkingSide = 256.0;
// Regions smaller than this share of the image are specks of the map, not objects.
constexpr double kMinimumRegionShare = 0.002;
// Gaps up to this share of the longer side are closed, so an object's edges make one region.
constexpr double kClosingShare = 0.04;

cv::Mat working_copy(const cv::Mat& grey) {
  const double scale = kWorkingSide / std::max(grey.cols, grey.rows);
  if (scale >= 1.0) return grey;
  cv::Mat small;
  cv::resize(grey, small, cv::Size(), scale, scale, cv::INTER_AREA);
  return small;
}

// The saliency map as CV_32F scaled to 0..1, or empty when the image has nothing salient.
cv::Mat unit_saliency_map(const cv::Mat& work, SaliencyKind kind) {
  cv::Mat map;
  if (kind == SaliencyKind::objectness) {
    cv::saliency::StaticSaliencyFineGrained::create()->computeSaliency(work, map);
  } else {
    cv::saliency::StaticSaliencySpectralResidual::create()->computeSaliency(work, map);
  }
  if (map.empty()) return {};
  cv::Mat unit;
  map.convertTo(unit, CV_32F);
  // The spectral residual takes logarithms of the spectrum; keep only finite values.
  cv::patchNaNs(unit, 0.0);
  cv::threshold(unit, unit, std::numeric_limits<float>::max(), 0.0, cv::THRESH_TOZERO_INV);
  double minimum = 0.0, maximum = 0.0;
  cv::minMaxLoc(unit, &minimum, &maximum);
  if (!std::isfinite(maximum) || maximum <= 1e-6) return {};
  // A map that is its maximum everywhere has no contrast, hence nothing salient.
  if (static_cast<size_t>(cv::countNonZero(unit > maximum * 0.999)) == unit.total()) return {};
  return unit / maximum;
}

}  // namespace

std::vector<SalientRegion> find_salient_regions(const cv::Mat& grey, SaliencyKind kind) {
  double darkest = 0.0, brightest = 0.0;
  cv::minMaxLoc(grey, &darkest, &brightest);
  if (darkest == brightest) return {};  // a uniform image has nothing that stands out
  const cv::Mat work = working_copy(grey);
  const cv::Mat unit = unit_saliency_map(work, kind);
  if (unit.empty()) return {};

  cv::Mat bytes;
  unit.convertTo(bytes, CV_8U, 255.0);
  cv::GaussianBlur(bytes, bytes, cv::Size(5, 5), 0);
  cv::Mat salient;
  cv::threshold(bytes, salient, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
  const int closing =
      std::max(3, static_cast<int>(kClosingShare * std::max(work.cols, work.rows))) | 1;
  cv::morphologyEx(salient, salient, cv::MORPH_CLOSE,
                   cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(closing, closing)));

  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(salient, labels, stats, centroids, 8, CV_32S);
  const double minimum_area = kMinimumRegionShare * static_cast<double>(work.total());
  std::vector<SalientRegion> regions;
  for (int label = 1; label < count; ++label) {
    if (stats.at<int>(label, cv::CC_STAT_AREA) < minimum_area) continue;
    const cv::Rect2d rect(
        stats.at<int>(label, cv::CC_STAT_LEFT), stats.at<int>(label, cv::CC_STAT_TOP),
        stats.at<int>(label, cv::CC_STAT_WIDTH), stats.at<int>(label, cv::CC_STAT_HEIGHT));
    const double mean = cv::mean(unit, labels == label)[0];
    regions.push_back(SalientRegion{.box = normalise(rect, work.size()),
                                    .confidence = static_cast<float>(std::clamp(mean, 0.0, 1.0))});
  }
  std::stable_sort(
      regions.begin(), regions.end(),
      [](const SalientRegion& a, const SalientRegion& b) { return a.confidence > b.confidence; });
  return regions;
}

}  // namespace quorin::vision_bridge::further
