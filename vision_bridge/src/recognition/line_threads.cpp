#include "recognition/line_threads.h"

#include <sched.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace quorin::vision_bridge {
namespace {

size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  size_t cores = 0;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) cores = static_cast<size_t>(CPU_COUNT(&set));
  if (cores == 0) cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

// The tasks of one caller. It lives on the caller's stack until every claimed task has
// finished, so a pool thread only touches it between claiming a task and reporting it done.
struct Batch {
  size_t count = 0;
  size_t next = 0;      // the next task to claim
  size_t finished = 0;  // tasks done
  const std::function<void(size_t)>* task = nullptr;
  std::condition_variable all_finished;
};

class LinePool {
 public:
  explicit LinePool(size_t threads) : threads_(threads) {}

  // Ends the threads at exit, so their engines are ended while the engine's shared data still
  // exists (it was made with the first engine, before the pool, so it is destroyed after it).
  ~LinePool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      work_.notify_all();
    }
    for (std::thread& thread : running_) thread.join();
  }

  void start(std::function<void()> prepare) {
    std::lock_guard lock(mutex_);
    if (started_) return;
    prepare_ = std::move(prepare);
    start_threads_once();
  }

  void run(size_t count, const std::function<void(size_t)>& task) {
    Batch batch{.count = count, .task = &task};
    std::unique_lock lock(mutex_);
    start_threads_once();
    if (count > 1 && threads_ > 0) {
      batches_.push_back(&batch);
      work_.notify_all();
    }
    while (true) {
      const size_t index = claim(batch);
      if (index == batch.count) break;
      lock.unlock();
      task(index);
      lock.lock();
      ++batch.finished;
    }
    batch.all_finished.wait(lock, [&] { return batch.finished == batch.count; });
  }

 private:
  // The next task of `batch`, or its count when none is left; a batch with nothing left to
  // hand out leaves the queue. Called with the mutex held.
  size_t claim(Batch& batch) {
    if (batch.next < batch.count) return batch.next++;
    std::erase(batches_, &batch);
    return batch.count;
  }

  void start_threads_once() {
    if (started_) return;
    started_ = true;
    for (size_t i = 0; i < threads_; ++i) {
      try {
        running_.emplace_back([this] { work(); });
      } catch (...) {
        // Fewer helpers only means less parallel work; callers still run every task themselves.
        break;
      }
    }
  }

  void work() {
    // Set before the threads were made and never again.
    if (prepare_) prepare_();
    std::unique_lock lock(mutex_);
    while (true) {
      work_.wait(lock, [&] { return stopping_ || !batches_.empty(); });
      if (batches_.empty()) return;
      Batch& batch = *batches_.front();
      const size_t index = claim(batch);
      if (index == batch.count) continue;
      lock.unlock();
      (*batch.task)(index);
      lock.lock();
      if (++batch.finished == batch.count) batch.all_finished.notify_all();
    }
  }

  const size_t threads_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<Batch*> batches_;
  std::vector<std::thread> running_;
  std::function<void()> prepare_;
  bool started_ = false;
  bool stopping_ = false;
};

// Made on first use, when a caller's engine already exists.
LinePool& shared_pool() {
  static LinePool pool([] {
    const size_t cores = usable_cores();
    const size_t per_image = cores > 2 ? cores - 1 : cores;
    return per_image - 1;
  }());
  return pool;
}

}  // namespace

void start_line_threads(std::function<void()> prepare) { shared_pool().start(std::move(prepare)); }

void run_on_line_threads(size_t count, const std::function<void(size_t)>& task) {
  if (count == 0) return;
  shared_pool().run(count, task);
}

}  // namespace quorin::vision_bridge
