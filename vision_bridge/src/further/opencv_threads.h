#pragma once

namespace quorin::vision_bridge::further {

// Every request runs on its calling thread, as the text engine does: parallelism comes from the
// callers' threads. OpenCV's own pool is switched off once, before its first use; nothing else
// in the process uses OpenCV.
void run_opencv_on_calling_threads();

}  // namespace quorin::vision_bridge::further
