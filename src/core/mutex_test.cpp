/*
 * Tests for Mutex<T>: lock() returns a guard that dereferences to the value, an exception
 * unwinding through a live guard marks the mutex poisoned, and concurrent holders are serialised.
 */
#include "core/mutex.h"

#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quorin {
namespace {

TEST(Mutex, PoisonsWhenAnExceptionUnwindsThroughAHolder) {
  Mutex<int> value(1);
  try {
    auto guard = value.lock();
    *guard = 2;
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(value.is_poisoned());
  auto guard = value.lock();
  EXPECT_TRUE(guard.was_poisoned());
  EXPECT_EQ(*guard, 2);  // the value stays usable
}

// The guard is created and destroyed inside the handler, so the exception is not unwinding through
// it and the mutex must stay unpoisoned.
TEST(Mutex, StaysCleanWhenAHolderMerelyRunsInsideACatchBlock) {
  Mutex<int> value(0);
  try {
    throw std::runtime_error("outer");
  } catch (const std::runtime_error&) {
    auto guard = value.lock();
    *guard = 5;
  }
  EXPECT_FALSE(value.is_poisoned());
}

TEST(Mutex, SerialisesConcurrentHolders) {
  Mutex<int> counter(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Four threads of 10,000 increments reach 40,000 only if each read-modify-write happens
      // under the lock.
      for (int i = 0; i < 10000; ++i) ++*counter.lock();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(*counter.lock(), 40000);
}

}  // namespace
}  // namespace quorin
