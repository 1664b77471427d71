#pragma once
// Checkpoints of an idle store: once no store operation has run for a while, the write-ahead log
// is folded back into the database file and emptied, so a process that is killed later leaves a
// short log and a database file that holds nearly everything.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/env.h"
#include "core/result.h"
#include "sqlite/quorin_database.h"

namespace quorin {

inline constexpr std::chrono::seconds kStoreIdleCheckpointDelay{5};

class IdleCheckpoints {
 public:
  // Starts the watching thread (detached; it ends soon after this object is dropped). It checks
  // every `idle` of `env`'s time, and checkpoints when no operation ran since the last check
  // and something ran since the last checkpoint. Fails only when the thread cannot be started.
  static Result<std::unique_ptr<IdleCheckpoints>> start(
      QuorinDatabase database, std::chrono::milliseconds idle = kStoreIdleCheckpointDelay,
      std::shared_ptr<const Env> env = system_env());
  ~IdleCheckpoints();
  IdleCheckpoints(const IdleCheckpoints&) = delete;
  IdleCheckpoints& operator=(const IdleCheckpoints&) = delete;

  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;
  };

 private:
  explicit IdleCheckpoints(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

}  // namespace quorin
