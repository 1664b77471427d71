#include "recognition/line_threads.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace quorin::vision_bridge {

size_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  size_t cores = 0;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) cores = static_cast<size_t>(CPU_COUNT(&set));
  if (cores == 0) cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

// The tasks of one image. Shared by the queue, the thread that handed them over and the pool
// threads that claimed one of them; touched only under the pool's lock, apart from the task.
struct LinesAhead::Batch {
  size_t count = 0;
  size_t next = 0;      // the next task to claim
  size_t finished = 0;  // tasks done
  const std::function<void(size_t)>* task = nullptr;
  std::function<void()> on_start;
  std::function<void()> on_cancel;
  // Its place in the queue: callers waiting for their own lines first, in the order they came,
  // then lines read ahead by their order.
  bool waited_for = true;
  uint64_t order = 0;
  bool queued = false;
  std::condition_variable all_finished;
};

namespace {

using Batch = LinesAhead::Batch;

bool goes_before(const Batch& a, const Batch& b) {
  if (a.waited_for != b.waited_for) return a.waited_for;
  return a.order < b.order;
}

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
    auto batch = std::make_shared<Batch>();
    batch->count = count;
    batch->task = &task;
    std::unique_lock lock(mutex_);
    start_threads_once();
    batch->order = ++callers_;
    if (count > 1 && threads_ > 0) enqueue(batch);
    run_here(lock, *batch);
  }

  void submit(const std::shared_ptr<Batch>& batch) {
    std::lock_guard lock(mutex_);
    start_threads_once();
    enqueue(batch);
  }

  void join(Batch& batch) {
    std::unique_lock lock(mutex_);
    const auto at = std::find_if(batches_.begin(), batches_.end(),
                                 [&](const auto& queued) { return queued.get() == &batch; });
    if (at != batches_.end()) {
      const std::shared_ptr<Batch> held = *at;
      batches_.erase(at);
      held->waited_for = true;
      held->order = ++callers_;
      enqueue(held);
    }
    run_here(lock, batch);
  }

  void wait(Batch& batch) {
    std::unique_lock lock(mutex_);
    batch.all_finished.wait(lock, [&] { return batch.finished == batch.count; });
  }

  void cancel(Batch& batch) {
    std::lock_guard lock(mutex_);
    if (batch.finished == batch.count) return;
    batch.count = batch.next;
    dequeue(batch);
    if (batch.on_cancel) batch.on_cancel();
    if (batch.finished == batch.count) batch.all_finished.notify_all();
  }

 private:
  // Claims tasks of `batch` on the calling thread until none is left, then waits for the rest.
  void run_here(std::unique_lock<std::mutex>& lock, Batch& batch) {
    while (true) {
      const size_t index = claim(batch);
      if (index == batch.count) break;
      lock.unlock();
      (*batch.task)(index);
      lock.lock();
      // Another thread (the one that handed lines ahead over) may be waiting for them too.
      if (++batch.finished == batch.count) batch.all_finished.notify_all();
    }
    batch.all_finished.wait(lock, [&] { return batch.finished == batch.count; });
  }

  // Called with the mutex held.
  void enqueue(const std::shared_ptr<Batch>& batch) {
    const auto at = std::upper_bound(
        batches_.begin(), batches_.end(), batch,
        [](const auto& a, const auto& b) { return goes_before(*a, *b); });
    batches_.insert(at, batch);
    batch->queued = true;
    work_.notify_all();
  }

  void dequeue(Batch& batch) {
    if (!batch.queued) return;
    std::erase_if(batches_, [&](const auto& queued) { return queued.get() == &batch; });
    batch.queued = false;
  }

  // The next task of `batch`, or its count when none is left; a batch leaves the queue with its
  // last task. Called with the mutex held.
  size_t claim(Batch& batch) {
    if (batch.next >= batch.count) {
      dequeue(batch);
      return batch.count;
    }
    if (batch.next == 0 && batch.on_start) batch.on_start();
    const size_t index = batch.next++;
    if (batch.next == batch.count) dequeue(batch);
    return index;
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
      // Held here, so the batch outlives its last task even when its owner has let go.
      const std::shared_ptr<Batch> batch = batches_.front();
      const size_t index = claim(*batch);
      if (index == batch->count) continue;
      lock.unlock();
      (*batch->task)(index);
      lock.lock();
      if (++batch->finished == batch->count) batch->all_finished.notify_all();
    }
  }

  const size_t threads_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::vector<std::shared_ptr<Batch>> batches_;  // in the order their tasks are handed out
  std::vector<std::thread> running_;
  std::function<void()> prepare_;
  uint64_t callers_ = 0;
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

std::shared_ptr<LinesAhead> LinesAhead::start(size_t count,
                                              const std::function<void(size_t)>& task,
                                              uint64_t order, std::function<void()> on_start,
                                              std::function<void()> on_cancel) {
  auto batch = std::make_shared<Batch>();
  batch->count = count;
  batch->task = &task;
  batch->on_start = std::move(on_start);
  batch->on_cancel = std::move(on_cancel);
  batch->waited_for = false;
  batch->order = order;
  if (count > 0) shared_pool().submit(batch);
  return std::make_shared<LinesAhead>(std::move(batch));
}

void LinesAhead::join() { shared_pool().join(*batch_); }

void LinesAhead::wait() { shared_pool().wait(*batch_); }

void LinesAhead::cancel() { shared_pool().cancel(*batch_); }

}  // namespace quorin::vision_bridge
