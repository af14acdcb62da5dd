#include "vz/core/timers.h"

#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "vz/core/oneshot.h"

namespace {

using namespace std::chrono_literals;
using vz::core::oneshot;
using vz::core::RecvError;
using vz::core::TimerHandle;
using vz::core::Timers;

// Holds the timer thread in a first timer until release(), so that everything posted meanwhile
// is waiting when it goes on. Deadlines in the past are due at once: no test waits for a clock.
class TimerFixture : public testing::Test {
 protected:
  void SetUp() override {
    base_ = Timers::Clock::now() - 1h;
    timers_.at(base_, [this] {
      holding_.count_down();
      release_.wait();
    });
    holding_.wait();
  }
  void release() { release_.count_down(); }
  void record(std::string name) {
    std::lock_guard lock(mutex_);
    fired_.push_back(std::move(name));
  }
  std::vector<std::string> fired() {
    std::lock_guard lock(mutex_);
    return fired_;
  }
  // A timer at base + offset that records its name; the last one also opens `done`.
  TimerHandle post(std::chrono::seconds offset, std::string name, std::latch* done = nullptr) {
    return timers_.at(base_ + offset, [this, name, done] {
      record(name);
      if (done) done->count_down();
    });
  }

  Timers timers_;
  Timers::Clock::time_point base_;
  std::latch holding_{1}, release_{1};
  std::mutex mutex_;
  std::vector<std::string> fired_;
};

TEST_F(TimerFixture, FireInDeadlineOrderWithTiesInPostingOrder) {
  std::latch done(1);
  post(40s, "d", &done);
  post(10s, "a");
  post(20s, "b1");
  post(30s, "c");
  post(20s, "b2");
  post(20s, "b3");
  release();
  done.wait();
  EXPECT_EQ(fired(), (std::vector<std::string>{"a", "b1", "b2", "b3", "c", "d"}));
}

TEST_F(TimerFixture, CancelledTimerNeverRuns) {
  std::latch done(1);
  TimerHandle cancelled = post(10s, "cancelled");
  post(20s, "kept", &done);
  EXPECT_TRUE(cancelled.cancel());
  EXPECT_FALSE(cancelled.cancel());  // once only
  release();
  done.wait();
  EXPECT_EQ(fired(), (std::vector<std::string>{"kept"}));
}

TEST_F(TimerFixture, CancelDestroysTheClosureAtOnce) {
  auto [tx, rx] = oneshot<int>();
  TimerHandle timer = timers_.at(base_ + 1s, [tx = std::move(tx)]() mutable { tx.send(1); });
  EXPECT_TRUE(timer.cancel());
  EXPECT_EQ(rx.recv().error(), RecvError::kSenderDropped);  // no wait for the timer thread
  release();
}

TEST(Timers, CancelOfARunningOrFinishedTimerAnswersFalse) {
  Timers timers;
  std::latch running(1), release(1), finished(1);
  TimerHandle timer = timers.after(0s, [&] {
    running.count_down();
    release.wait();
  });
  running.wait();
  EXPECT_FALSE(timer.cancel());  // running: cancel doesn't wait for it
  release.count_down();

  TimerHandle done = timers.after(0s, [&] { finished.count_down(); });
  finished.wait();
  EXPECT_FALSE(done.cancel());
  EXPECT_FALSE(TimerHandle().cancel());
}

TEST(Timers, TimerCanCancelItself) {
  Timers timers;
  auto [tx, rx] = oneshot<bool>();
  auto handle = std::make_shared<TimerHandle>();
  std::latch posted(1);
  *handle = timers.after(0s, [&posted, handle, tx = std::move(tx)]() mutable {
    posted.wait();
    tx.send(handle->cancel());
  });
  posted.count_down();
  EXPECT_EQ(rx.recv().value(), false);
}

TEST(Timers, ShortDelayFires) {
  Timers timers;
  auto [tx, rx] = oneshot<int>();
  timers.after(5ms, [tx = std::move(tx)]() mutable { tx.send(1); });
  EXPECT_EQ(rx.recv().value(), 1);
}

TEST(Timers, EarlierTimerPostedLaterFiresFirst) {
  Timers timers;
  std::mutex mutex;
  std::vector<int> order;
  std::latch done(1);
  timers.after(1h, [] {});  // the thread sleeps towards this one
  timers.after(20ms, [&] {
    std::lock_guard lock(mutex);
    order.push_back(2);
    done.count_down();
  });
  timers.after(10ms, [&] {
    std::lock_guard lock(mutex);
    order.push_back(1);
  });
  done.wait();
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(Timers, StoppingDestroysPendingClosuresEvenWithAHandleLeft) {
  auto [tx, rx] = oneshot<int>();
  TimerHandle handle;
  {
    Timers timers;
    handle = timers.after(1h, [tx = std::move(tx)]() mutable { tx.send(1); });
  }
  EXPECT_EQ(rx.recv().error(), RecvError::kSenderDropped);
  EXPECT_FALSE(handle.cancel());
}

TEST(Timers, ThrowingClosureIsLoggedAndLaterTimersStillFire) {
  Timers timers;
  std::latch done(1);
  testing::internal::CaptureStderr();
  timers.after(0s, [] { throw std::runtime_error("late"); });
  timers.after(0s, [&] { done.count_down(); });
  done.wait();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Vesmor: timer task failed: late\n");
}

}  // namespace
