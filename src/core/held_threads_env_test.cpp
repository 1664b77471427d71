// Threads started held: a released body runs, an abandoned one ends without running and lets go
// of what it holds.

#include "core/held_threads_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace quorin {
namespace {

using namespace std::chrono_literals;

// Waits until the captured value is let go by every thread; false after the limit.
bool wait_expired(const std::weak_ptr<int>& held) {
  const auto limit = std::chrono::steady_clock::now() + 30s;
  while (!held.expired() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(1ms);
  }
  return held.expired();
}

TEST(HeldThreadsEnv, ReleasedBodiesRunAndAbandonedOnesDoNot) {
  for (const bool release : {true, false}) {
    SCOPED_TRACE(release ? "released" : "abandoned");
    const auto env = std::make_shared<HeldThreadsEnv>(system_env());
    auto ran = std::make_shared<std::atomic<int>>(0);
    auto captured = std::make_shared<int>(1);
    const std::weak_ptr<int> held = captured;
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(env->start_detached_thread([ran, captured] { ran->fetch_add(1); }));
    }
    captured.reset();
    release ? env->release() : env->abandon();
    env->abandon();  // after the first, a second opening changes nothing
    ASSERT_TRUE(wait_expired(held));
    EXPECT_EQ(ran->load(), release ? 2 : 0);
  }
}

TEST(HeldThreadsEnv, AfterReleaseThreadsStartAsTheInnerEnvStartsThem) {
  const auto env = std::make_shared<HeldThreadsEnv>(system_env());
  env->release();
  auto captured = std::make_shared<int>(1);
  const std::weak_ptr<int> held = captured;
  std::atomic<bool> ran{false};
  ASSERT_TRUE(env->start_detached_thread([&ran, captured] { ran = true; }));
  captured.reset();
  ASSERT_TRUE(wait_expired(held));
  EXPECT_TRUE(ran.load());
}

}  // namespace
}  // namespace quorin
