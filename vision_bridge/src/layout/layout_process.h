#pragma once
// The page layout of an image in the calling thread's helper process (quorin-ocr-layout), which
// can be ended when the image's time is up: the engine cannot interrupt its layout.

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "layout/page_layout.h"

namespace quorin::vision_bridge {

enum class LayoutFailure {
  unavailable,  // no helper could be found or started: the caller lays the page out itself
  timed_out,    // the deadline passed first; the helper was ended
  failed,       // the helper died or gave an unreadable answer; it was ended
  stopped,      // the stop descriptor became readable first; the helper was ended
};

struct LayoutError {
  LayoutFailure kind;
  std::string message;
};

// The layout of `binary` (the engine's 1-bit image of the page, page_binary.h) from this thread's
// helper, started on the thread's first call and again after one was ended; waits until `deadline`
// at most, and no longer than until `stop_fd` (when not -1) is readable. Each thread has its own
// helper, ended when the thread ends. Nothing here throws.
std::expected<std::vector<LineLayout>, LayoutError> layout_in_helper(
    Pix* binary, std::chrono::steady_clock::time_point deadline, int stop_fd = -1);

// Whether a helper program was found, so that layout_in_helper may answer at all.
bool layout_helper_found();

}  // namespace quorin::vision_bridge
