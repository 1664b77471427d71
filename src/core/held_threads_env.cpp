#include "core/held_threads_env.h"

#include <utility>

namespace quorin {

HeldThreadsEnv::HeldThreadsEnv(std::shared_ptr<const Env> inner)
    : ForwardingEnv(std::move(inner)) {}

Status HeldThreadsEnv::start_detached_thread(std::function<void()> body) const {
  {
    std::lock_guard<std::mutex> lock(gate_->mutex);
    if (gate_->hold == Hold::kReleased) {
      return ForwardingEnv::start_detached_thread(std::move(body));
    }
  }
  // The thread owns the gate, so it may outlive this env. The hold is no time of the env's:
  // its waiters (which test envs count) are the work's, not this momentary one.
  return ForwardingEnv::start_detached_thread([gate = gate_, body = std::move(body)]() mutable {
    {
      std::unique_lock<std::mutex> lock(gate->mutex);
      gate->changed.wait(lock, [&] { return gate->hold != Hold::kHeld; });
      if (gate->hold == Hold::kAbandoned) return;
    }
    body();
  });
}

void HeldThreadsEnv::release() const { open(Hold::kReleased); }

void HeldThreadsEnv::abandon() const { open(Hold::kAbandoned); }

void HeldThreadsEnv::open(Hold hold) const {
  {
    std::lock_guard<std::mutex> lock(gate_->mutex);
    if (gate_->hold != Hold::kHeld) return;
    gate_->hold = hold;
  }
  gate_->changed.notify_all();
}

}  // namespace quorin
