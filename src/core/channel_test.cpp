/*
 * Drives bounded_channel from the test thread, with at most one helper thread, checking how
 * capacity, sender counting and receiver destruction decide what try_send, send, peek and recv
 * answer.
 */
#include "core/channel.h"

#include <gtest/gtest.h>

#include <thread>

namespace quorin {
namespace {

TEST(BoundedChannel, TrySendReportsFullAtCapacity) {
  auto [sender, receiver] = bounded_channel<int>(2);
  EXPECT_EQ(sender.try_send(1), SendStatus::kSent);
  EXPECT_EQ(sender.try_send(2), SendStatus::kSent);
  EXPECT_EQ(sender.try_send(3), SendStatus::kFull);
  EXPECT_EQ(receiver.recv(), 1);
  // recv took 1, which freed one of the two slots, so the value refused a moment ago now fits.
  EXPECT_EQ(sender.try_send(3), SendStatus::kSent);
}

TEST(BoundedChannel, PeekShowsTheNextValueWithoutTakingIt) {
  auto [sender, receiver] = bounded_channel<int>(2);
  EXPECT_EQ(receiver.peek(), std::nullopt);
  sender.try_send(4);
  sender.try_send(5);
  EXPECT_EQ(receiver.peek(), 4);
  EXPECT_EQ(receiver.recv(), 4);
  EXPECT_EQ(receiver.peek(), 5);
  EXPECT_EQ(receiver.size(), 1u);
}

TEST(BoundedChannel, RecvEndsOnceEverySenderIsGoneAndTheQueueIsDrained) {
  auto [sender, receiver] = bounded_channel<int>(4);
  {
    // The copy raises the sender count to two; when it is destroyed at the end of the block, the
    // moved original still keeps the channel open.
    Sender<int> copy = sender;
    copy.try_send(7);
  }
  // The moved sender lives in the thread's lambda. After join it is gone, the count is zero, and
  // the third recv answers nullopt instead of blocking.
  std::thread producer([s = std::move(sender)]() mutable { s.send(8); });
  producer.join();
  EXPECT_EQ(receiver.recv(), 7);
  EXPECT_EQ(receiver.recv(), 8);
  EXPECT_EQ(receiver.recv(), std::nullopt);
}

TEST(BoundedChannel, SendersLearnWhenTheReceiverIsGone) {
  auto pair = bounded_channel<int>(1);
  Sender<int> sender = pair.first;
  { auto receiver = std::move(pair.second); }
  EXPECT_EQ(sender.try_send(1), SendStatus::kDisconnected);
  EXPECT_EQ(sender.send(1), SendStatus::kDisconnected);
}

TEST(BoundedChannel, BlockingSendWaitsForRoom) {
  auto [sender, receiver] = bounded_channel<int>(1);
  sender.send(1);
  // With capacity 1 already full, this send blocks. recv leaves 0 items, and 0 <= 1 / 2, so
  // time_to_wake_senders wakes it.
  std::thread producer([&] { sender.send(2); });
  EXPECT_EQ(receiver.recv(), 1);
  EXPECT_EQ(receiver.recv(), 2);
  producer.join();
}

}  // namespace
}  // namespace quorin
