/*
 * Loads an image through the bridge's loader as an 8-bit Leptonica pix and copies it row by row
 * into a CV_8UC1 matrix; load_request_mat adds the load message on failure, and normalise flips
 * boxes to a bottom-left origin.
 */
#include "further/cv_image.h"

#include "further/opencv_threads.h"
#include "decoding/image_loading.h"

namespace quorin::vision_bridge::further {

std::optional<cv::Mat> load_grey_mat(const char* path) {
  run_opencv_on_calling_threads();
  if (path == nullptr) return std::nullopt;
  PixPtr grey = load_image_file(path);
  // A pix of any depth other than 8 is refused, not converted.
  if (!grey || pixGetDepth(grey.get()) != 8) return std::nullopt;
  const int width = pixGetWidth(grey.get());
  const int height = pixGetHeight(grey.get());
  cv::Mat mat(height, width, CV_8UC1);
  const l_uint32* data = pixGetData(grey.get());
  const int words_per_line = pixGetWpl(grey.get());
  for (int row = 0; row < height; ++row) {
    // Leptonica packs bytes into 32-bit words in its own order; read them through its accessor.
    const l_uint32* line = data + static_cast<ptrdiff_t>(row) * words_per_line;
    uint8_t* out = mat.ptr<uint8_t>(row);
    for (int column = 0; column < width; ++column) out[column] = GET_DATA_BYTE(line, column);
  }
  return mat;
}

std::optional<cv::Mat> load_request_mat(const char* path, char** out_error_message) {
  std::optional<cv::Mat> grey = load_grey_mat(path);
  if (!grey) set_error_message(out_error_message, load_message(path));
  return grey;
}

NormalisedBox normalise(const cv::Rect2d& rect, cv::Size size) {
  const double width = size.width;
  const double height = size.height;
  // The y is the box's lower edge measured from the bottom: y 10 and height 20 in a 100-row image
  // give (100 - 30) / 100 = 0.7.
  return NormalisedBox{
      .x = rect.x / width,
      .y = (height - (rect.y + rect.height)) / height,
      .width = rect.width / width,
      .height = rect.height / height,
  };
}

}  // namespace quorin::vision_bridge::further
