#include "vz/core/runtime.h"

#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "vz/core/oneshot.h"

namespace {

using vz::core::oneshot;
using vz::core::RecvError;
using vz::core::Runtime;
using vz::core::RuntimeOptions;

TEST(Runtime, BlockingWorkRunsBesideAFullyBusyWorkerPool) {
  Runtime runtime(RuntimeOptions{.workers = 2});
  std::latch workers_busy(2), release(1), queued_ran(1);
  for (int i = 0; i < 2; ++i) {
    runtime.spawn([&] {
      workers_busy.count_down();
      release.wait();  // only the blocking task below lets the workers go
    });
  }
  runtime.spawn([&] { queued_ran.count_down(); });  // waits behind the busy workers
  workers_busy.wait();
  runtime.spawn_blocking([&] { release.count_down(); });
  queued_ran.wait();
}

TEST(Runtime, BlockingPoolGrowsForTasksThatWaitOnEachOther) {
  Runtime runtime;
  constexpr int kTasks = 16;
  std::latch all_running(kTasks), done(kTasks);
  for (int i = 0; i < kTasks; ++i) {
    runtime.spawn_blocking([&] {
      all_running.arrive_and_wait();  // needs every task on a thread of its own at once
      done.count_down();
    });
  }
  done.wait();
}

TEST(Runtime, TasksBeyondTheCapWaitTheirTurnInOrder) {
  struct Case {
    const char* pool;
    bool blocking;
  };
  for (const Case c : {Case{"workers", false}, Case{"blocking", true}}) {
    SCOPED_TRACE(c.pool);
    Runtime runtime(RuntimeOptions{.workers = 1, .max_blocking_threads = 1});
    std::mutex mutex;
    std::vector<int> order;
    std::latch done(1);
    for (int i = 0; i < 20; ++i) {
      auto task = [&, i] {
        std::lock_guard lock(mutex);
        order.push_back(i);
        if (i == 19) done.count_down();
      };
      c.blocking ? runtime.spawn_blocking(task) : runtime.spawn(task);
    }
    done.wait();
    std::lock_guard lock(mutex);
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i) expected[i] = i;
    EXPECT_EQ(order, expected);
  }
}

// Blocking threads that end when idle and new ones started meanwhile must not lose a task.
TEST(Runtime, BlockingThreadsEndingWhenIdleLoseNoTask) {
  Runtime runtime(RuntimeOptions{.workers = 1, .blocking_idle_ms = std::chrono::milliseconds(1)});
  for (int i = 0; i < 200; ++i) {
    auto [tx, rx] = oneshot<int>();
    runtime.spawn_blocking([i, tx = std::move(tx)]() mutable { tx.send(i); });
    ASSERT_EQ(rx.recv().value(), i);
  }
}

TEST(Runtime, ThrowingTaskIsLoggedAndTheThreadCarriesOn) {
  for (bool blocking : {false, true}) {
    SCOPED_TRACE(blocking ? "blocking" : "workers");
    Runtime runtime(RuntimeOptions{.workers = 1, .max_blocking_threads = 1});
    std::latch next_ran(1);
    testing::internal::CaptureStderr();
    auto spawn = [&](Runtime::Task task) {
      blocking ? runtime.spawn_blocking(std::move(task)) : runtime.spawn(std::move(task));
    };
    spawn([] { throw std::runtime_error("disk full"); });
    spawn([&] { next_ran.count_down(); });
    next_ran.wait();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Vesmor: task failed: disk full\n");
  }
}

TEST(Runtime, ShutdownDropsTasksThatHaveNotStarted) {
  for (bool blocking : {false, true}) {
    SCOPED_TRACE(blocking ? "blocking" : "workers");
    Runtime runtime(RuntimeOptions{.workers = 1, .max_blocking_threads = 1});
    auto spawn = [&](Runtime::Task task) {
      blocking ? runtime.spawn_blocking(std::move(task)) : runtime.spawn(std::move(task));
    };
    std::latch running(1), release(1);
    bool first_finished = false;
    spawn([&] {
      running.count_down();
      release.wait();
      first_finished = true;
    });
    auto [tx, rx] = oneshot<int>();
    spawn([tx = std::move(tx)]() mutable { tx.send(1); });  // queued behind the first
    running.wait();

    std::jthread stopper([&] { runtime.shutdown(); });  // waits for the running task
    EXPECT_EQ(rx.recv().error(), RecvError::kSenderDropped);
    release.count_down();
    stopper.join();
    EXPECT_TRUE(first_finished);

    auto [late_tx, late_rx] = oneshot<int>();
    spawn([tx = std::move(late_tx)]() mutable { tx.send(2); });
    EXPECT_EQ(late_rx.recv().error(), RecvError::kSenderDropped);
  }
}

TEST(Runtime, SharedRuntimeRunsBothKinds) {
  auto [tx, rx] = oneshot<int>();
  Runtime::shared().spawn([tx = std::move(tx)]() mutable {
    Runtime::shared().spawn_blocking([tx = std::move(tx)]() mutable { tx.send(4); });
  });
  EXPECT_EQ(rx.recv().value(), 4);
}

}  // namespace
