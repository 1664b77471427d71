#pragma once
// Time and threads as the long-running parts of the system see them: the settle wait, the
// debounce of rescans and the threads they start. The product runs on system_env(); a test hands
// in an env of its own, so a wait of seconds takes milliseconds, a debounce window is reached
// when the test says so and a file's age is measured against the test's own calendar, never by
// racing a fixed sleep. Every wait goes through the env, so a test's env sees each waiter block.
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
  using WallClock = std::chrono::system_clock;

  virtual ~Env() = default;

  virtual Clock::time_point now() const = 0;
  // The calendar time, which the times that files carry are compared with.
  virtual WallClock::time_point wall_now() const = 0;
  virtual void sleep_for(Clock::duration duration) const = 0;
  // Waits on `changed` (with `lock` held) until it is notified; it may return early, so callers
  // check their condition again.
  virtual void wait(std::condition_variable& changed, std::unique_lock<std::mutex>& lock) const = 0;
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
