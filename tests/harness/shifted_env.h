#pragma once
// The system's clocks moved by a fixed offset, for the account service of the harness: a run
// started with --clock-offset-minutes 61 sees a sign-in started by the run before it as 61
// minutes old. Sleeps, waits and threads are the system's.

#include <chrono>
#include <memory>

#include "core/env.h"

namespace quorin::harness {

class ShiftedEnv final : public Env {
 public:
  explicit ShiftedEnv(std::chrono::minutes offset) : offset_(offset) {}

  Clock::time_point now() const override { return system_env()->now() + offset_; }
  WallClock::time_point wall_now() const override { return system_env()->wall_now() + offset_; }
  void sleep_for(Clock::duration duration) const override { system_env()->sleep_for(duration); }
  void wait(std::condition_variable& changed, std::unique_lock<std::mutex>& lock) const override {
    system_env()->wait(changed, lock);
  }
  void wait_for(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                Clock::duration duration) const override {
    system_env()->wait_for(changed, lock, duration);
  }
  Status start_detached_thread(std::function<void()> body) const override {
    return system_env()->start_detached_thread(std::move(body));
  }

 private:
  const std::chrono::minutes offset_;
};

}  // namespace quorin::harness
