#pragma once
// The threads that recognise the text lines of one image side by side.

#include <cstddef>
#include <functional>

namespace quorin::vision_bridge {

// Runs task(i) once for every i in [0, count), on the calling thread and the shared pool's
// threads together (one fewer than the cores used for one image: all cores up to two, all but
// one, left to the window, beyond that), and returns when every task has finished. Tasks are
// started in index order. Several callers share the pool, so no more engines than it holds are ever
// started for it. `task` must not throw.
void run_on_line_threads(size_t count, const std::function<void(size_t)>& task);

// Starts the pool's threads now if they are not running yet, each of them running `prepare`
// first (making its engine) while the caller goes on; nothing once they run. `prepare` must not
// throw.
void start_line_threads(std::function<void()> prepare);

}  // namespace quorin::vision_bridge
