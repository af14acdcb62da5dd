#include "vz/core/oneshot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <memory>
#include <thread>

namespace {

using vz::core::oneshot;
using vz::core::RecvError;

TEST(Oneshot, SendThenReceiveMovesTheValue) {
  auto [tx, rx] = oneshot<std::unique_ptr<int>>();
  EXPECT_TRUE(tx.send(std::make_unique<int>(7)));
  auto value = rx.recv();
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(**value, 7);
  // The one value is gone; a second receive does not wait.
  EXPECT_EQ(rx.recv().error(), RecvError::kSenderDropped);
}

TEST(Oneshot, ReceiveWaitsForASenderOnAnotherThread) {
  auto [tx, rx] = oneshot<int>();
  std::latch receiving(1);
  std::jthread sender([&receiving, tx = std::move(tx)]() mutable {
    receiving.wait();
    tx.send(5);
  });
  receiving.count_down();
  EXPECT_EQ(rx.recv().value(), 5);
}

TEST(Oneshot, DroppedSenderEndsTheWait) {
  auto [tx, rx] = oneshot<int>();
  std::latch receiving(1);
  std::jthread dropper([&receiving, tx = std::move(tx)]() mutable {
    receiving.wait();
    auto gone = std::move(tx);  // destroyed at the end of this scope without sending
  });
  receiving.count_down();
  auto value = rx.recv();
  ASSERT_FALSE(value.has_value());
  EXPECT_EQ(value.error(), RecvError::kSenderDropped);
}

TEST(Oneshot, TimedReceive) {
  auto [tx, rx] = oneshot<int>();
  EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(1)).error(), RecvError::kTimedOut);
  tx.send(3);
  EXPECT_EQ(rx.recv_for(std::chrono::seconds(0)).value(), 3);

  auto [tx2, rx2] = oneshot<int>();
  { auto gone = std::move(tx2); }
  EXPECT_EQ(rx2.recv_for(std::chrono::hours(1)).error(), RecvError::kSenderDropped);
}

TEST(Oneshot, SendToADroppedReceiverFails) {
  auto [tx, rx] = oneshot<int>();
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send(1));
}

TEST(Oneshot, MoveAssignmentClosesTheOldChannel) {
  auto [tx1, rx1] = oneshot<int>();
  auto [tx2, rx2] = oneshot<int>();
  tx1 = std::move(tx2);  // the first channel loses its sender
  EXPECT_EQ(rx1.recv().error(), RecvError::kSenderDropped);
  EXPECT_TRUE(tx1.send(9));
  EXPECT_EQ(rx2.recv().value(), 9);
}

}  // namespace
