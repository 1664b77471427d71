#pragma once
// An env that is another one, except that the threads it starts do not run their bodies until
// release(). A caller that needs a thread for what it is about to do, but must not let the
// thread run before an earlier step, starts it first: a thread that cannot be started then
// fails before anything was changed, and abandon() lets a started one end without running.
// After release() it starts threads as the other env does.
//
// Safe for concurrent access.

#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/forwarding_env.h"

namespace quorin {

class HeldThreadsEnv final : public ForwardingEnv {
 public:
  explicit HeldThreadsEnv(std::shared_ptr<const Env> inner);

  Status start_detached_thread(std::function<void()> body) const override;

  // The held bodies run.
  void release() const;
  // The held bodies are dropped without running; unless released, later threads are too.
  void abandon() const;

 private:
  enum class Hold { kHeld, kReleased, kAbandoned };
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    Hold hold = Hold::kHeld;
  };
  void open(Hold hold) const;

  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

}  // namespace quorin
