/*
 * Supplies the production Env, which hands each call straight to steady_clock, system_clock,
 * std::this_thread and std::condition_variable.
 */
#include "core/env.h"

#include <system_error>
#include <thread>
#include <utility>

namespace quorin {
namespace {

class SystemEnv final : public Env {
 public:
  Clock::time_point now() const override { return Clock::now(); }
  WallClock::time_point wall_now() const override { return WallClock::now(); }

  void sleep_for(Clock::duration duration) const override { std::this_thread::sleep_for(duration); }

  void wait(std::condition_variable& changed, std::unique_lock<std::mutex>& lock) const override {
    changed.wait(lock);
  }

  void wait_for(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                Clock::duration duration) const override {
    changed.wait_for(lock, duration);
  }

  // If the thread cannot be created, std::thread throws std::system_error; that is turned into a
  // failed Status carrying its text, and body never runs.
  Status start_detached_thread(std::function<void()> body) const override {
    try {
      std::thread(std::move(body)).detach();
    } catch (const std::system_error& error) {
      return fail("{}", error.what());
    }
    return {};
  }
};

}  // namespace

// A function-local static: it is built once, thread-safely, on the first call, and every caller
// then shares the same instance.
const std::shared_ptr<const Env>& system_env() {
  static const std::shared_ptr<const Env> env = std::make_shared<SystemEnv>();
  return env;
}

}  // namespace quorin
