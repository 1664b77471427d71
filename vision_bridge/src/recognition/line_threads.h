#pragma once
// The threads that recognise the text lines of images side by side.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace quorin::vision_bridge {

// The cores this process may run on (its affinity), at least one.
size_t usable_cores();

// Runs task(i) once for every i in [0, count), on the calling thread and the shared pool's
// threads together (one fewer than the cores used for one image: all cores up to two, all but
// one, left to the window, beyond that), and returns when every task has finished. Tasks are
// started in index order. Several callers share the pool, so no more engines than it holds are ever
// started for it; a caller waiting here goes before lines read ahead (LinesAhead). `task` must not
// throw.
void run_on_line_threads(size_t count, const std::function<void(size_t)>& task);

// Starts the pool's threads now if they are not running yet, each of them running `prepare`
// first (making its engine) while the caller goes on; nothing once they run. `prepare` must not
// throw.
void start_line_threads(std::function<void()> prepare);

// The lines of an image read ahead of the caller that will want them: handed to the pool, whose
// threads read them once no waiting caller has lines left, earlier `order` first. The thread that
// handed them over does not read them; the one that takes the image may join in.
class LinesAhead {
 public:
  struct Batch;

  // Hands tasks [0, count) to the pool. `on_start` runs before the first task is handed out (under
  // the pool's lock, so every task sees what it wrote); `on_cancel` runs when cancel() takes the
  // tasks back (under the same lock). `task` and both hooks must stay valid, and not throw, until
  // wait() has returned.
  static std::shared_ptr<LinesAhead> start(size_t count, const std::function<void(size_t)>& task,
                                           uint64_t order, std::function<void()> on_start,
                                           std::function<void()> on_cancel);

  explicit LinesAhead(std::shared_ptr<Batch> batch) : batch_(std::move(batch)) {}

  // Moves the lines before every other image's and reads those nobody has started on the calling
  // thread too; returns once every started one has finished.
  void join();
  // Returns once every task has finished, or every started one after cancel().
  void wait();
  // Hands out no more tasks (on_cancel tells the running ones to stop).
  void cancel();

 private:
  std::shared_ptr<Batch> batch_;
};

}  // namespace quorin::vision_bridge
