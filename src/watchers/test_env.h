#pragma once
// Envs for the pipeline's tests: one that runs time faster, so the worker's settle wait and the
// rescan debounce take milliseconds; one whose clocks move only when the test moves them, so a
// debounce window is reached exactly and a test learns when its waiter has seen the clock, never
// by racing a sleep; and one whose sleeps pass only when the test says. All count the threads
// started and can refuse to start them.

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/forwarding_env.h"

namespace quorin::test_support {

// The system's clocks, sleeps, waits and threads, with the threads counted; the envs below
// change the rest.
class CountingThreadsEnv : public ForwardingEnv {
 public:
  Status start_detached_thread(std::function<void()> body) const override {
    if (refuse_threads.load()) return fail("Resource temporarily unavailable");
    threads_started.fetch_add(1);
    return ForwardingEnv::start_detached_thread(std::move(body));
  }

  mutable std::atomic<int> threads_started{0};
  std::atomic<bool> refuse_threads{false};
};

// Time runs `speedup` times faster than the real clock; sleeps and waits shrink to match.
class FastEnv final : public CountingThreadsEnv {
 public:
  explicit FastEnv(int speedup = 50) : speedup_(speedup) {}

  Clock::time_point now() const override { return origin_ + (Clock::now() - origin_) * speedup_; }
  WallClock::time_point wall_now() const override {
    return wall_origin_ + std::chrono::duration_cast<WallClock::duration>(now() - origin_);
  }
  void sleep_for(Clock::duration duration) const override {
    std::this_thread::sleep_for(duration / speedup_);
  }
  void wait(std::condition_variable& changed, std::unique_lock<std::mutex>& lock) const override {
    changed.wait(lock);
  }
  void wait_for(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                Clock::duration duration) const override {
    changed.wait_for(lock, duration / speedup_);
  }

 private:
  const int speedup_;
  const Clock::time_point origin_ = Clock::now();
  const WallClock::time_point wall_origin_ = WallClock::now();
};

// Clocks that stand still until advance(); sleeps advance them by their own length. The
// calendar starts at the real time of construction, so a file written during the test stays
// fresh however slow the machine. Timed waiters look at the clock again every millisecond of
// real time; every wait that begins is counted, so a test can learn that its waiter has seen
// the clock or is blocked with nothing due.
class ManualEnv final : public CountingThreadsEnv {
 public:
  Clock::time_point now() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
  }
  WallClock::time_point wall_now() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return wall_origin_ + std::chrono::duration_cast<WallClock::duration>(now_ - origin_);
  }
  void sleep_for(Clock::duration duration) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ += duration;
    ++sleeps_;
  }
  void wait(std::condition_variable& changed, std::unique_lock<std::mutex>& lock) const override {
    begin_wait(1);
    changed.wait(lock);
    end_idle_wait();
  }
  void wait_for(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                Clock::duration) const override {
    begin_wait(0);
    changed.wait_for(lock, std::chrono::milliseconds(1));
  }

  void advance(Clock::duration duration) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ += duration;
  }
  int sleeps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
  }

  // With one waiting thread: returns once it has looked at the clocks as they stand at this call
  // and waited again. Two waits begin after the call; the second one follows a look at the
  // clocks made after the first had begun.
  bool wait_until_the_waiter_saw_the_clock(std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    const int seen = waits_begun_;
    return waits_changed_.wait_for(lock, limit, [&] { return waits_begun_ >= seen + 2; });
  }
  // Returns once a waiter is blocked with nothing due: it waits until it is notified.
  bool wait_until_a_waiter_idles(std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return waits_changed_.wait_for(lock, limit, [&] { return idle_waiters_ > 0; });
  }

 private:
  void begin_wait(int idle) const {
    std::lock_guard<std::mutex> lock(mutex_);
    ++waits_begun_;
    idle_waiters_ += idle;
    waits_changed_.notify_all();
  }
  void end_idle_wait() const {
    std::lock_guard<std::mutex> lock(mutex_);
    --idle_waiters_;
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable waits_changed_;
  const Clock::time_point origin_ = Clock::time_point() + std::chrono::hours(1);
  const WallClock::time_point wall_origin_ = WallClock::now();
  mutable Clock::time_point now_ = origin_;
  mutable int sleeps_ = 0;
  mutable int waits_begun_ = 0;
  mutable int idle_waiters_ = 0;
};

// The real clocks, sleeps and waits, with the threads counted.
using RealClockEnv = CountingThreadsEnv;

// The real clock, but every sleep waits until the test lets it pass: the worker's settle reads
// then happen exactly between the test's steps.
class GatedEnv final : public RealClockEnv {
 public:
  void sleep_for(Clock::duration) const override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++holds_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_ || permits_ > 0; });
    if (!open_) --permits_;
  }

  // Waits until the sleeper has been held `count` times in all.
  bool wait_for_hold(int count, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return holds_ >= count; });
  }
  void release_one() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++permits_;
    changed_.notify_all();
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable int holds_ = 0;
  mutable int permits_ = 0;
  bool open_ = false;
};

}  // namespace quorin::test_support
