#include "vz/shell/glib_main_queue.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace vz::shell {
namespace {

// A private main context on the test thread, so the queue runs without GTK or a display.
class MainQueueTest : public testing::Test {
 protected:
  MainQueueTest() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  ~MainQueueTest() override {
    queue_.reset();
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  // Iterates the context until `done` holds; a hang shows as the test's timeout.
  template <class Done>
  void run_until(Done done) {
    while (!done()) g_main_context_iteration(context_, TRUE);
  }

  GMainContext* context_;
  std::unique_ptr<GlibMainQueue> queue_ = std::make_unique<GlibMainQueue>(context_);
};

TEST_F(MainQueueTest, RunsTasksFromManyThreadsInPostingOrderOfEachThread) {
  constexpr int kThreads = 4, kTasks = 500;
  std::vector<std::pair<int, int>> seen;  // touched only on the main thread
  std::latch start(kThreads);
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kTasks; ++i) {
        queue_->post([&seen, t, i] { seen.emplace_back(t, i); });
      }
    });
  }
  run_until([&] { return seen.size() == std::size_t(kThreads * kTasks); });
  std::vector<int> next(kThreads, 0);
  for (auto [t, i] : seen) {
    ASSERT_EQ(i, next[t]) << "thread " << t;
    ++next[t];
  }
}

TEST_F(MainQueueTest, StateEventPostedUnderALockReachesThePageBeforeTheAnswer) {
  // A worker holds a lock while it queues the event, then answers after unlocking; a main-thread
  // task that wants the same lock is queued in between. Nothing may wait, and the order holds.
  std::mutex app_lock;
  std::vector<std::string> page;
  std::latch worker_posted(1);
  std::jthread worker([&] {
    {
      std::lock_guard lock(app_lock);
      queue_->post([&] { page.push_back("state"); });
      queue_->post([&] {
        std::lock_guard lock(app_lock);  // a main-thread command taking the lock
        page.push_back("command");
      });
    }
    queue_->post([&] { page.push_back("answer"); });
    worker_posted.count_down();
  });
  worker_posted.wait();
  run_until([&] { return page.size() == 3; });
  EXPECT_EQ(page, (std::vector<std::string>{"state", "command", "answer"}));
}

TEST_F(MainQueueTest, TasksPostedByATaskRunAfterItAndAThrowDoesNotStopTheQueue) {
  std::vector<int> order;
  queue_->post([&] {
    order.push_back(1);
    queue_->post([&] { order.push_back(3); });
  });
  queue_->post([&] {
    order.push_back(2);
    throw std::runtime_error("boom");
  });
  run_until([&] { return order.size() == 3; });
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(queue_->on_main_thread());
  bool elsewhere = true;
  std::jthread([&] { elsewhere = queue_->on_main_thread(); }).join();
  EXPECT_FALSE(elsewhere);
}

}  // namespace
}  // namespace vz::shell
