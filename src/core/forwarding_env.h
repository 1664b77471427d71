#pragma once
// An env that is another one (the system's unless named): each call goes to it. An env that
// changes one thing (shifts the clock, holds or counts threads) overrides that and keeps the rest.
//
// Safe for concurrent access as far as the other env is.

#include <memory>
#include <utility>

#include "core/env.h"

namespace quorin {

class ForwardingEnv : public Env {
 public:
  explicit ForwardingEnv(std::shared_ptr<const Env> inner = system_env())
      : inner_(std::move(inner)) {}

  Clock::time_point now() const override { return inner_->now(); }
  WallClock::time_point wall_now() const override { return inner_->wall_now(); }
  void sleep_for(Clock::duration duration) const override { inner_->sleep_for(duration); }
  void wait(std::condition_variable& changed, std::unique_lock<std::mutex>& lock) const override {
    inner_->wait(changed, lock);
  }
  void wait_for(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                Clock::duration duration) const override {
    inner_->wait_for(changed, lock, duration);
  }
  Status start_detached_thread(std::function<void()> body) const override {
    return inner_->start_detached_thread(std::move(body));
  }

 protected:
  const Env& inner() const { return *inner_; }

 private:
  std::shared_ptr<const Env> inner_;
};

}  // namespace quorin
