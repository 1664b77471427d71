// Translational and homographic image registration.

#include <fmt/format.h>

#include "further/cv_image.h"
#include "further/entry_points.h"
#include "further/image_registration.h"

namespace quorin::vision_bridge::further {
namespace {

constexpr std::string_view kTranslationalFailed = "translational registration failed: ";
constexpr std::string_view kHomographicFailed = "homographic registration failed: ";

// Both grey matrices of one request, so a single load step feeds either registration.
struct ImagePair {
  cv::Mat targeted;
  cv::Mat reference;
};

// The targeted image is loaded first, then the handler's; nothing when either fails (the
// message is stored then).
std::optional<ImagePair> load_pair(const char* targeted_path, const char* handler_path,
                                   char** out_error_message) {
  std::optional<cv::Mat> targeted = load_grey_mat(targeted_path);
  // The reference is loaded only when the targeted image loaded. Either failure gives the same
  // message, which names both paths because the caller cannot tell which one failed.
  std::optional<cv::Mat> reference = targeted ? load_grey_mat(handler_path) : std::nullopt;
  if (!targeted || !reference) {
    set_error_message(out_error_message,
                      fmt::format("could not load images {} / {}", display_path(targeted_path),
                                  display_path(handler_path)));
    return std::nullopt;
  }
  // Moving the matrices out of the optionals lets the pair take over their pixel data.
  return ImagePair{.targeted = std::move(*targeted), .reference = std::move(*reference)};
}

int32_t register_translational(const char* targeted_path, const char* handler_path,
                               VNTranslationalAlignmentRaw* out_alignment,
                               char** out_error_message) {
  std::optional<ImagePair> pair = load_pair(targeted_path, handler_path, out_error_message);
  if (!pair) return VN_ERROR_IMAGE_LOAD;
  // register_translation requires equal sizes, so this is checked first. The message reports both
  // sizes, for example "the images differ in size (640x480 and 800x600)".
  if (pair->targeted.size() != pair->reference.size()) {
    set_prefixed_message(
        out_error_message, kTranslationalFailed,
        fmt::format("the images differ in size ({}x{} and {}x{})", pair->targeted.cols,
                    pair->targeted.rows, pair->reference.cols, pair->reference.rows));
    return VN_ERROR_REQUEST;
  }
  std::optional<Translation> translation = register_translation(pair->targeted, pair->reference);
  // When no translation stands out, nothing is written to out_alignment and the request still
  // returns VN_OK.
  if (translation)
    *out_alignment = VNTranslationalAlignmentRaw{.tx = translation->tx, .ty = translation->ty};
  return VN_OK;
}

int32_t register_homographic(const char* targeted_path, const char* handler_path,
                             VNHomographicAlignmentRaw* out_alignment, char** out_error_message) {
  std::optional<ImagePair> pair = load_pair(targeted_path, handler_path, out_error_message);
  if (!pair) return VN_ERROR_IMAGE_LOAD;
  std::optional<cv::Matx33d> h = register_homography(pair->targeted, pair->reference);
  // No homography also leaves out_alignment unwritten with VN_OK. Otherwise OpenCV's row-major
  // matrix is written transposed: its x translation m(0,2), row 0 column 2, lands in m20, and its
  // y translation m(1,2) lands in m21.
  if (!h) return VN_OK;
  // Column by column: mCR is column C, row R.
  const cv::Matx33d& m = *h;
  *out_alignment = VNHomographicAlignmentRaw{.m00 = float(m(0, 0)),
                                             .m01 = float(m(1, 0)),
                                             .m02 = float(m(2, 0)),
                                             .m10 = float(m(0, 1)),
                                             .m11 = float(m(1, 1)),
                                             .m12 = float(m(2, 1)),
                                             .m20 = float(m(0, 2)),
                                             .m21 = float(m(1, 2)),
                                             .m22 = float(m(2, 2)),
                                             ._pad = 0.0f};
  return VN_OK;
}

}  // namespace
}  // namespace quorin::vision_bridge::further

using namespace quorin::vision_bridge::further;

extern "C" {

// The body runs inside record_request together with the out-parameter, its name for messages and
// the same prefix the body uses; a CvGuard is passed as well.
int32_t vn_register_translational_in_paths(const char* targeted_path, const char* handler_path,
                                           VNTranslationalAlignmentRaw* out_alignment,
                                           char** out_error_message) {
  return record_request(
      out_alignment, "out_alignment", out_error_message, kTranslationalFailed,
      [&] {
        return register_translational(targeted_path, handler_path, out_alignment,
                                      out_error_message);
      },
      CvGuard{});
}

// Same wrapping as the translational entry point, with the homographic prefix and record type.
int32_t vn_register_homographic_in_paths(const char* targeted_path, const char* handler_path,
                                         VNHomographicAlignmentRaw* out_alignment,
                                         char** out_error_message) {
  return record_request(
      out_alignment, "out_alignment", out_error_message, kHomographicFailed,
      [&] {
        return register_homographic(targeted_path, handler_path, out_alignment, out_error_message);
      },
      CvGuard{});
}

}  // extern "C"
