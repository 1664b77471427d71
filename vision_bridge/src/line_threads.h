#pragma once
// The threads that recognise the text lines of one image side by side.

#include <cstddef>
#include <functional>

namespace quorin::vision_bridge {

// Threads of the shared pool, besides a caller's own: one fewer than the cores used for one
// image, which are all cores up to two and all but one (left to the window) beyond that.
size_t line_thread_count();

// Runs task(i) once for every i in [0, count), on the calling thread and the shared pool's
// threads together, and returns when every task has finished. Tasks are started in index order.
// Several callers share the pool, so no more than line_thread_count() pool threads ever run
// tasks. `task` must not throw.
void run_on_line_threads(size_t count, const std::function<void(size_t)>& task);

}  // namespace quorin::vision_bridge
