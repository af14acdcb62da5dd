#include "vz/core/channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

namespace {

using vz::core::channel;
using vz::core::RecvError;
using vz::core::SendFailure;
using namespace std::chrono_literals;

TEST(Channel, DeliversInOrderAndRefusesTryBeyondCapacity) {
  auto [tx, rx] = channel<std::unique_ptr<int>>(2);
  ASSERT_TRUE(tx.try_send(std::make_unique<int>(1)));
  ASSERT_TRUE(tx.try_send(std::make_unique<int>(2)));
  auto refused = tx.try_send(std::make_unique<int>(3));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().reason, SendFailure::kFull);
  EXPECT_EQ(*refused.error().value, 3);  // the value comes back to the sender
  EXPECT_EQ(*rx.recv().value(), 1);
  ASSERT_TRUE(tx.try_send(std::make_unique<int>(4)));
  EXPECT_EQ(*rx.recv().value(), 2);
  EXPECT_EQ(*rx.recv().value(), 4);
}

TEST(Channel, RecvUntilTimesOutOnAnEmptyChannel) {
  auto [tx, rx] = channel<int>(1);
  EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now()).error(), RecvError::kTimedOut);
  EXPECT_EQ(rx.recv_for(1ms).error(), RecvError::kTimedOut);
  ASSERT_TRUE(tx.try_send(9));
  EXPECT_EQ(rx.recv_until(std::chrono::steady_clock::now()).value(), 9);
}

TEST(Channel, ReceiverDrainsThenSeesAllSendersGone) {
  auto [tx, rx] = channel<int>(4);
  {
    auto copy = tx;
    ASSERT_TRUE(copy.try_send(1));
    auto moved = std::move(tx);
    ASSERT_TRUE(moved.try_send(2));
  }
  EXPECT_EQ(rx.recv().value(), 1);
  EXPECT_EQ(rx.recv_for(1s).value(), 2);
  EXPECT_EQ(rx.recv().error(), RecvError::kSenderDropped);
  EXPECT_EQ(rx.recv_for(1s).error(), RecvError::kSenderDropped);
}

TEST(Channel, OneSenderLeftKeepsTheChannelOpen) {
  auto [tx, rx] = channel<int>(1);
  { auto copy = tx; }
  EXPECT_EQ(rx.recv_for(1ms).error(), RecvError::kTimedOut);
}

TEST(Channel, BlockingSendWaitsForRoom) {
  auto [tx, rx] = channel<int>(1);
  ASSERT_TRUE(tx.try_send(1));
  std::latch about_to_send(1);
  std::jthread sender([&about_to_send, tx = tx]() mutable {
    about_to_send.count_down();
    EXPECT_TRUE(tx.send(2));  // waits until the receiver takes 1
  });
  about_to_send.wait();
  EXPECT_EQ(rx.recv().value(), 1);
  EXPECT_EQ(rx.recv().value(), 2);
}

TEST(Channel, ReceiverGoneFailsSendsAndWakesABlockedSender) {
  auto [tx, rx] = channel<int>(1);
  ASSERT_TRUE(tx.try_send(1));
  std::latch about_to_send(1);
  std::jthread sender([&about_to_send, tx = tx]() mutable {
    about_to_send.count_down();
    auto result = tx.send(2);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().reason, SendFailure::kReceiverGone);
    EXPECT_EQ(result.error().value, 2);
  });
  about_to_send.wait();
  { auto gone = std::move(rx); }
  sender.join();
  EXPECT_EQ(tx.try_send(3).error().reason, SendFailure::kReceiverGone);
}

TEST(Channel, ManySendersEveryMessageArrivesOnce) {
  constexpr int kSenders = 4;
  constexpr int kEach = 500;
  auto [tx, rx] = channel<int>(8);
  std::vector<std::jthread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([s, tx = tx]() mutable {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(tx.send(s * kEach + i));
    });
  }
  { auto last = std::move(tx); }
  std::vector<int> seen(kSenders * kEach, 0);
  std::vector<int> last_of(kSenders, -1);
  while (auto value = rx.recv()) {
    ++seen[*value];
    const int s = *value / kEach;
    EXPECT_LT(last_of[s], *value);  // each sender's messages keep their order
    last_of[s] = *value;
  }
  for (int count : seen) EXPECT_EQ(count, 1);
}

}  // namespace

TEST(UnboundedChannel, SendsNeverWaitAndEitherEndGoneEndsTheOther) {
  {
    auto [tx, rx] = vz::core::unbounded_channel<int>();
    for (int i = 0; i < 10000; ++i) ASSERT_TRUE(tx.send(i));  // far beyond any bounded size
    EXPECT_EQ(rx.try_recv().value(), 0);
    { auto gone = std::move(tx); }
    int last = 0;
    for (int i = 1; i < 10000; ++i) last = rx.recv().value();
    EXPECT_EQ(last, 9999);  // everything sent before the sender went is still delivered
    EXPECT_EQ(rx.recv().error(), RecvError::kSenderDropped);
    EXPECT_EQ(rx.try_recv().error(), RecvError::kSenderDropped);
  }
  {
    auto [tx, rx] = vz::core::unbounded_channel<int>();
    EXPECT_EQ(rx.try_recv().error(), RecvError::kTimedOut);  // nothing queued: no wait
    std::jthread waiter([rx = std::move(rx)]() mutable { EXPECT_EQ(rx.recv().error(), RecvError::kSenderDropped); });
    std::this_thread::sleep_for(10ms);
    { auto gone = std::move(tx); }  // wakes the waiting receiver
  }
  {
    auto [tx, rx] = vz::core::unbounded_channel<int>();
    { auto gone = std::move(rx); }
    auto refused = tx.send(5);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().reason, SendFailure::kReceiverGone);
  }
}
