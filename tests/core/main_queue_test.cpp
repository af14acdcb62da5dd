#include "vz/core/main_queue.h"

#include <gtest/gtest.h>

#include <latch>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vz/core/thread_main_queue.h"

namespace {

using vz::core::ManualMainQueue;
using vz::core::ThreadMainQueue;

TEST(ManualMainQueue, RunsTasksFirstInFirstOutWithTasksPostedWhileRunning) {
  ManualMainQueue main;
  std::vector<std::string> ran;
  main.post([&] {
    ran.push_back("a");
    main.post([&] {
      ran.push_back("d");
      main.post([&] { ran.push_back("e"); });
    });
  });
  main.post([&] { ran.push_back("b"); });
  main.post([&] { ran.push_back("c"); });
  EXPECT_EQ(main.pending(), 3u);
  EXPECT_TRUE(main.run_one());
  EXPECT_EQ(ran, (std::vector<std::string>{"a"}));
  EXPECT_EQ(main.run_all(), 4u);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_FALSE(main.run_one());
}

TEST(ManualMainQueue, KeepsEachThreadsPostingOrder) {
  ManualMainQueue main;
  constexpr int kThreads = 4, kTasks = 200;
  std::vector<std::vector<int>> seen(kThreads);
  {
    std::latch start(kThreads);
    std::vector<std::jthread> posters;
    for (int t = 0; t < kThreads; ++t) {
      posters.emplace_back([&, t] {
        start.arrive_and_wait();
        for (int i = 0; i < kTasks; ++i) main.post([&seen, t, i] { seen[t].push_back(i); });
      });
    }
  }
  EXPECT_EQ(main.run_all(), static_cast<std::size_t>(kThreads * kTasks));
  std::vector<int> in_order(kTasks);
  for (int i = 0; i < kTasks; ++i) in_order[i] = i;
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], in_order) << "thread " << t;
}

TEST(ManualMainQueue, ThrowingTaskIsLoggedAndTheNextStillRuns) {
  ManualMainQueue main;
  bool next_ran = false;
  main.post([] { throw std::runtime_error("bad state"); });
  main.post([&] { next_ran = true; });
  testing::internal::CaptureStderr();
  main.run_all();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Vesmor: main-thread task failed: bad state\n");
  EXPECT_TRUE(next_ran);
}

TEST(ThreadMainQueue, RunsTasksInOrderOnItsOwnThread) {
  std::vector<int> ran;
  bool all_on_queue_thread = true;
  {
    ThreadMainQueue main;
    std::latch first_running(1), release(1);
    main.post([&] {
      first_running.count_down();
      release.wait();
    });
    first_running.wait();
    for (int i = 0; i < 5; ++i) {
      main.post([&, i] {
        all_on_queue_thread = all_on_queue_thread && main.on_queue_thread();
        ran.push_back(i);
        if (i == 0) main.post([&] { ran.push_back(5); });
      });
    }
    EXPECT_FALSE(main.on_queue_thread());
    release.count_down();
  }  // the destructor runs everything posted, then joins
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(all_on_queue_thread);
}

}  // namespace
