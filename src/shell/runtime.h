#pragma once
// The shell's asynchronous runtime: a pool of worker threads (one per processor by default)
// that runs tasks, with a blocking wait for callers that are not pool threads.
//
// Safe for concurrent access. Never block_on from inside a pool task: with every worker
// waiting, nothing would run the awaited task.

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace quorin {

class Runtime {
 public:
  // threads == 0 means one per processor.
  explicit Runtime(size_t threads = 0);
  ~Runtime();  // finishes queued tasks, then joins the workers
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs fn on a worker; the future carries its result.
  template <class F>
  auto spawn(F&& fn) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    using R = std::invoke_result_t<std::decay_t<F>>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    std::future<R> future = task->get_future();
    post([task] { (*task)(); });
    return future;
  }

  // Runs fn on a worker and waits on the calling thread for its result.
  template <class F>
  auto block_on(F&& fn) -> std::invoke_result_t<std::decay_t<F>> {
    return spawn(std::forward<F>(fn)).get();
  }

  size_t thread_count() const;

 private:
  void post(std::function<void()> job);

  struct Pool;
  std::unique_ptr<Pool> pool_;
};

}  // namespace quorin
