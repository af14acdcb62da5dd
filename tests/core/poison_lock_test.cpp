#include "vz/core/poison_lock.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using vz::core::kPoisonedLockText;
using vz::core::Poisonable;
using vz::core::PoisonableMutex;

// Takes the lock, changes the value half-way and throws, as a failing task would.
void fail_inside(Poisonable<std::vector<int>>& shared) {
  try {
    auto guard = shared.lock();
    ASSERT_TRUE(guard.has_value());
    (*guard)->push_back(1);
    throw std::runtime_error("task failed");
  } catch (const std::runtime_error&) {
  }
}

TEST(PoisonLock, GuardedValueWorksNormally) {
  Poisonable<int> counter(0);
  constexpr int kThreads = 4, kRounds = 10'000;
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] {
        for (int r = 0; r < kRounds; ++r) ++**counter.lock();
      });
    }
  }
  auto guard = counter.lock();
  ASSERT_TRUE(guard.has_value());
  EXPECT_EQ(**guard, kThreads * kRounds);
  EXPECT_FALSE(counter.is_poisoned());
}

TEST(PoisonLock, ThrowInsideGivesEveryLaterLockerThePoisonText) {
  Poisonable<std::vector<int>> shared;
  fail_inside(shared);
  ASSERT_TRUE(shared.is_poisoned());

  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    auto guard = shared.lock();
    ASSERT_FALSE(guard.has_value());
    EXPECT_EQ(guard.error().message(), "poisoned lock: another task failed inside");
  }
  std::vector<std::string> seen(3);
  {
    std::vector<std::jthread> lockers;
    for (auto& text : seen) {
      lockers.emplace_back([&shared, &text] {
        auto guard = shared.lock();
        text = guard ? "locked" : std::string(guard.error().message());
      });
    }
  }
  for (const auto& text : seen) EXPECT_EQ(text, kPoisonedLockText);
}

TEST(PoisonLock, LockerWaitingWhileTheHolderThrowsGetsThePoisonText) {
  Poisonable<std::vector<int>> shared;
  std::latch held(1), release(1);
  std::string waiter_saw;
  std::jthread holder([&] {
    try {
      auto guard = shared.lock();
      held.count_down();
      release.wait();
      throw std::runtime_error("task failed");
    } catch (const std::runtime_error&) {
    }
  });
  held.wait();
  std::jthread waiter([&] {
    auto guard = shared.lock();  // blocks until the holder unwinds
    waiter_saw = guard ? "locked" : std::string(guard.error().message());
  });
  release.count_down();
  waiter.join();
  EXPECT_EQ(waiter_saw, kPoisonedLockText);
}

TEST(PoisonLock, DataLessMutexPoisonsToo) {
  PoisonableMutex mutex;
  ASSERT_TRUE(mutex.lock().has_value());
  EXPECT_FALSE(mutex.is_poisoned());
  try {
    auto guard = mutex.lock();
    throw 7;
  } catch (int) {
  }
  auto again = mutex.lock();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), kPoisonedLockText);
}

// A lock taken and released by a destructor that runs during unwinding protects nothing that the
// exception interrupted, so it must not poison.
TEST(PoisonLock, LockInsideDestructorDuringUnwindingDoesNotPoison) {
  Poisonable<int> shared(0);
  struct TouchOnExit {
    Poisonable<int>& shared;
    ~TouchOnExit() {
      if (auto guard = shared.lock()) ++**guard;
    }
  };
  try {
    TouchOnExit touch{shared};
    throw std::runtime_error("elsewhere");
  } catch (const std::runtime_error&) {
  }
  auto guard = shared.lock();
  ASSERT_TRUE(guard.has_value());
  EXPECT_EQ(**guard, 1);
}

TEST(PoisonLock, GuardMovedOutOfAFunctionStillUnlocks) {
  Poisonable<int> shared(5);
  auto take = [&] { return shared.lock(); };
  {
    auto guard = take();
    ASSERT_TRUE(guard);
    **guard = 6;
  }
  auto guard = shared.lock();
  ASSERT_TRUE(guard);
  EXPECT_EQ(**guard, 6);
}

TEST(PoisonLock, ConditionWaitSeesTheChange) {
  Poisonable<int> shared(0);
  std::condition_variable changed;
  std::jthread setter([&] {
    **shared.lock() = 42;
    changed.notify_all();
  });
  auto guard = shared.lock();
  ASSERT_TRUE(guard);
  auto waited = guard->lock().wait(changed, [&] { return **guard == 42; });
  EXPECT_TRUE(waited.has_value());
  EXPECT_EQ(**guard, 42);
}

TEST(PoisonLock, ConditionWaitFailsWhenPoisonedMeanwhile) {
  Poisonable<int> shared(0);
  std::condition_variable changed;
  std::latch waiting(1);
  auto guard = shared.lock();
  ASSERT_TRUE(guard);
  std::jthread failing([&] {
    waiting.wait();
    try {
      auto inner = shared.lock();  // granted once the waiter below releases the lock
      **inner = 1;
      throw std::runtime_error("task failed");
    } catch (const std::runtime_error&) {
    }
    changed.notify_all();
  });
  waiting.count_down();
  auto waited = guard->lock().wait(changed, [&] { return **guard == 2; });
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error().message(), kPoisonedLockText);
}

TEST(PoisonLock, TimedConditionWaitReportsTimeOut) {
  Poisonable<int> shared(0);
  std::condition_variable never;
  auto guard = shared.lock();
  ASSERT_TRUE(guard);
  auto waited = guard->lock().wait_for(never, std::chrono::milliseconds(1), [] { return false; });
  ASSERT_TRUE(waited.has_value());
  EXPECT_FALSE(*waited);
}

TEST(PoisonLock, TakenAsIsAPoisonedValueIsStillHandedOutAndExclusive) {
  Poisonable<int> shared(1);
  try {
    auto guard = shared.lock();
    **guard = 2;
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  ASSERT_FALSE(shared.lock());
  {
    auto guard = shared.lock_as_is();
    EXPECT_EQ(*guard, 2);
    *guard = 3;
    // Held: nobody else gets in meanwhile.
    std::thread other([&] { *shared.lock_as_is() += 1; });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(*guard, 3);
    guard.unique_lock().unlock();
    other.join();
    guard.unique_lock().lock();
    EXPECT_EQ(*guard, 4);
  }
  EXPECT_TRUE(shared.is_poisoned());
}

}  // namespace
