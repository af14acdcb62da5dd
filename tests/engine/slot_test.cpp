// Stage slots and the frame ring: replace policy, close, poison, and the stop of all stages.
#include "vz/engine/slot.h"

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <thread>

#include "vz/engine/frame_ring.h"

namespace vz::engine {
namespace {

TEST(Slot, PutReplacesThePendingItemAndFreesIt) {
  Slot<std::shared_ptr<int>> slot;
  auto first = std::make_shared<int>(1);
  slot.put(first);
  EXPECT_EQ(first.use_count(), 2);
  slot.put(std::make_shared<int>(2));
  EXPECT_EQ(first.use_count(), 1) << "the replaced item must be dropped";
  EXPECT_EQ(slot.pending(), 1u);
  EXPECT_EQ(**slot.take(), 2);
}

TEST(Slot, ClosedSlotDeliversWhatItHoldsThenNone) {
  Slot<int> slot;
  slot.put(7);
  slot.close();
  slot.close();  // any number of times
  EXPECT_EQ(slot.take(), 7);
  EXPECT_EQ(slot.take(), std::nullopt);
  EXPECT_EQ(slot.take_latest(), std::nullopt);
}

TEST(Slot, CloseWakesAWaitingConsumer) {
  Slot<int> slot;
  std::latch started(1);
  std::optional<int> got = 1;
  std::thread consumer([&] {
    started.count_down();
    got = slot.take();
  });
  started.wait();
  slot.close();
  consumer.join();
  EXPECT_EQ(got, std::nullopt);
}

TEST(Slot, TakeWaitsForAnItemFromAnotherThread) {
  Slot<int> slot;
  std::thread producer([&] { slot.put(42); });
  EXPECT_EQ(slot.take(), 42);
  producer.join();
}

TEST(Slot, TakeLatestAnswersTheNewestAndEmptiesTheQueue) {
  Slot<int> queue;
  ASSERT_TRUE(queue.push_when_room(1, 4));
  ASSERT_TRUE(queue.push_when_room(2, 4));
  ASSERT_TRUE(queue.push_when_room(3, 4));
  EXPECT_EQ(queue.take_latest(), 3);
  EXPECT_EQ(queue.pending(), 0u);
}

TEST(Slot, ProducerWaitingForRoomContinuesAfterATakeAndStopsOnClose) {
  Slot<int> queue;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(queue.push_when_room(i, 4));
  std::latch waiting(1);
  bool pushed = false;
  std::thread producer([&] {
    waiting.count_down();
    pushed = queue.push_when_room(4, 4);
  });
  waiting.wait();
  EXPECT_EQ(queue.take_latest(), 3);  // makes room
  producer.join();
  EXPECT_TRUE(pushed);

  for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.push_when_room(i, 4));
  std::latch blocked(1);
  std::thread stopped([&] {
    blocked.count_down();
    pushed = queue.push_when_room(9, 4);
  });
  blocked.wait();
  queue.close();
  stopped.join();
  EXPECT_FALSE(pushed) << "a closed queue takes nothing more";
  EXPECT_EQ(queue.pending(), 4u);
}

// An item whose move throws on demand: a throw while the slot's lock is held poisons it.
struct Bomb {
  bool armed = false;
  Bomb() = default;
  explicit Bomb(bool armed) : armed(armed) {}
  Bomb(Bomb&& other) : armed(other.armed) {
    if (armed) throw std::runtime_error("boom");
  }
  Bomb& operator=(Bomb&&) = default;
};

TEST(Slot, PoisonMakesPutAndTakeFatalButCloseStillWorks) {
  Slot<Bomb> slot;
  EXPECT_THROW(slot.put(Bomb(true)), std::runtime_error);
  EXPECT_THROW(slot.put(Bomb()), FatalError);
  EXPECT_THROW(slot.take(), FatalError);
  slot.close();
  EXPECT_TRUE(slot.is_closed());
}

TEST(Slot, PoisonWakesAWaiterWithAFatalError) {
  Slot<Bomb> slot;
  std::latch waiting(1);
  bool fatal = false;
  std::thread consumer([&] {
    waiting.count_down();
    try {
      slot.take();
    } catch (const FatalError&) {
      fatal = true;
    }
  });
  waiting.wait();
  EXPECT_THROW(slot.put(Bomb(true)), std::runtime_error);
  slot.close();  // the failing thread's guard stops everybody
  consumer.join();
  EXPECT_TRUE(fatal);
}

TEST(StageSlots, SignalStagesEndsEveryWaitingStage) {
  StageSlotsOf<int, int> slots{std::make_shared<Slot<int>>(), std::make_shared<Slot<int>>(),
                               std::make_shared<Slot<uint64_t>>()};
  std::latch waiting(3);
  int ended = 0;
  std::mutex ended_lock;
  auto stage = [&](auto& slot) {
    return std::thread([&] {
      waiting.count_down();
      while (slot->take()) {
      }
      std::lock_guard lock(ended_lock);
      ++ended;
    });
  };
  std::thread a = stage(slots.render_slot), b = stage(slots.track_slot), c = stage(slots.camera_slot);
  waiting.wait();
  // One stage fails; its guard stops all of them.
  std::thread failing([&] {
    try {
      fail_fatally("model exploded");
    } catch (const FatalError&) {
      signal_stages(slots);
    }
  });
  failing.join();
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(ended, 3);
}

RingEntry entry(uint64_t number) {
  return RingEntry{Instant{}, std::make_shared<const Frame>(std::vector<uint8_t>{1, 2, 3}, 1, 1, 3), number, 0.0};
}

TEST(FrameRing, KeepsTheNewestEightAndSharesTheFrame) {
  FrameRing ring;
  for (uint64_t n = 0; n < 10; ++n) ring.push(entry(n));
  EXPECT_FALSE(ring.find(0)) << "more than eight frames old";
  EXPECT_FALSE(ring.find(1));
  auto found = ring.find(2);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->number, 2u);
  EXPECT_EQ(found->frame.use_count(), 2) << "the reader shares the ring's frame";
  EXPECT_TRUE(ring.find(9));
  EXPECT_FALSE(ring.find(10)) << "not captured yet";
}

}  // namespace
}  // namespace vz::engine
