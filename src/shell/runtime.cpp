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

void Runtime::post(std::function<void()> job) { asio::post(pool_->pool, std::move(job)); }

}  // namespace quorin
