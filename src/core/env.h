#pragma once
// Time and threads as the long-running parts of the system see them: the settle wait, the
// debounce of rescans and the threads they start. The product runs on system_env(); a test hands
// in an env of its own, so a wait of seconds takes milliseconds and a debounce window is reached
// when the test says so, never by racing a fixed sleep.
//
// Safe for concurrent access.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "core/result.h"

namespace quorin {

class Env {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~Env() = default;

  virtual Clock::time_point now() const = 0;
  virtual void sleep_for(Clock::duration duration) const = 0;
  // Waits on `changed` (with `lock` held) until it is notified or `duration` of this env's time
  // has passed; it may return early, so callers check their condition again.
  virtual void wait_for(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                        Clock::duration duration) const = 0;
  // Runs `body` on a new detached thread. Fails with the system's text when none can be started;
  // `body` has then not run.
  virtual Status start_detached_thread(std::function<void()> body) const = 0;
};

// The real clock, real sleeps and real threads.
const std::shared_ptr<const Env>& system_env();

}  // namespace quorin
