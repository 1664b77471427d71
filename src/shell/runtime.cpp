#include "shell/runtime.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <thread>

namespace quorin {

struct Runtime::Pool {
  explicit Pool(size_t threads) : count(threads), pool(threads) {}
  size_t count;
  asio::thread_pool pool;
};

Runtime::Runtime(size_t threads) {
  if (threads == 0) threads = std::max<size_t>(1, std::thread::hardware_concurrency());
  pool_ = std::make_unique<Pool>(threads);
}

Runtime::~Runtime() { pool_->pool.join(); }

size_t Runtime::thread_count() const { return pool_->count; }

void Runtime::post(std::function<void()> job) {
  // spawn's tasks keep their exception in their future; anything else that escapes a job stops
  // here, so no pool thread ends the process.
  asio::post(pool_->pool, [job = std::move(job)] {
    try {
      job();
    } catch (...) {
    }
  });
}

}  // namespace quorin
