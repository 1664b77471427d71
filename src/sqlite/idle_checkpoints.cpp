#include "sqlite/idle_checkpoints.h"

#include <optional>

#include "sqlite/thread_connection.h"

namespace quorin {
namespace {

void watch_for_idle_store(const QuorinDatabase& database, const Env& env,
                          std::chrono::milliseconds idle, IdleCheckpoints::Shared& shared) {
  uint64_t seen = store::operations_begun();
  // None yet: the first idle stretch folds in what came before the start.
  std::optional<uint64_t> at_checkpoint;
  std::unique_lock<std::mutex> lock(shared.mutex);
  while (!shared.stopped) {
    const Env::Clock::time_point until = env.now() + idle;
    while (!shared.stopped && env.now() < until)
      env.wait_for(shared.changed, lock, until - env.now());
    if (shared.stopped) break;
    const uint64_t now = store::operations_begun();
    if (now == seen && now != at_checkpoint) {
      lock.unlock();
      // A checkpoint that a busy store refused is tried again after the next idle stretch.
      if (database.checkpoint()) at_checkpoint = now;
      lock.lock();
    }
    seen = now;
  }
}

}  // namespace

Result<std::unique_ptr<IdleCheckpoints>> IdleCheckpoints::start(QuorinDatabase database,
                                                                std::chrono::milliseconds idle,
                                                                std::shared_ptr<const Env> env) {
  auto shared = std::make_shared<Shared>();
  const Env& starter = *env;
  if (Status started = starter.start_detached_thread(
          [database = std::move(database), idle, env = std::move(env), shared] {
            try {
              watch_for_idle_store(database, *env, idle, *shared);
            } catch (...) {
              // Checkpoints are a convenience: without them SQLite's own keep the log bounded.
            }
          });
      !started) {
    return pass_error(started);
  }
  return std::unique_ptr<IdleCheckpoints>(new IdleCheckpoints(std::move(shared)));
}

IdleCheckpoints::~IdleCheckpoints() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->stopped = true;
  }
  shared_->changed.notify_all();
}

}  // namespace quorin
