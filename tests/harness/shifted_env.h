#pragma once
// The system's clocks moved by a fixed offset, for the account service of the harness: a run
// started with --clock-offset-minutes 61 sees a sign-in started by the run before it as 61
// minutes old. Sleeps, waits and threads are the system's.

#include <chrono>

#include "core/forwarding_env.h"

namespace quorin::harness {

class ShiftedEnv final : public ForwardingEnv {
 public:
  explicit ShiftedEnv(std::chrono::minutes offset) : offset_(offset) {}

  Clock::time_point now() const override { return inner().now() + offset_; }
  WallClock::time_point wall_now() const override { return inner().wall_now() + offset_; }

 private:
  const std::chrono::minutes offset_;
};

}  // namespace quorin::harness
