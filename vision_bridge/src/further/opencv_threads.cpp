/*
 * Switches OpenCV's worker pool off exactly once per process, however many threads call it.
 */
#include "further/opencv_threads.h"

#include <mutex>
#include <opencv2/core.hpp>

namespace quorin::vision_bridge::further {

void run_opencv_on_calling_threads() {
  static std::once_flag once;
  std::call_once(once, [] { cv::setNumThreads(0); });
}

}  // namespace quorin::vision_bridge::further
