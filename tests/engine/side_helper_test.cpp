// The stages' side helper: one named thread for every job, a job's throw raised at the wait, and a
// job left unwaited by a throw still waited for before what it borrows goes away.
#include "side_helper.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <latch>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

namespace vz::engine {
namespace {

struct Ran {
  int twice = 0;
  pid_t thread = 0;
  std::string name;
};

Ran run_on_helper(const int& n) {
  if (n < 0) throw std::runtime_error("no negative jobs");
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return {2 * n, gettid(), name};
}

TEST(SideHelper, EveryJobRunsOnItsOneNamedThread) {
  SideHelper<int, Ran> helper("vz-side-test", run_on_helper);
  std::set<pid_t> threads;
  for (int n = 0; n < 5; ++n) {
    SCOPED_TRACE(n);
    const Ran ran = helper.hand(n).wait();
    EXPECT_EQ(ran.twice, 2 * n);
    EXPECT_EQ(ran.name, "vz-side-test");
    threads.insert(ran.thread);
  }
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), gettid());
}

TEST(SideHelper, AThrowingJobFailsTheWaiterFatallyAndTheNextJobRuns) {
  SideHelper<int, Ran> helper("vz-side-test", run_on_helper);
  auto job = helper.hand(-1);
  try {
    (void)job.wait();
    ADD_FAILURE() << "the wait answered";
  } catch (const FatalError& error) {
    EXPECT_STREQ(error.what(), "no negative jobs");
  }
  EXPECT_EQ(helper.hand(3).wait().twice, 6);
}

TEST(SideHelper, AJobDroppedByAThrowIsWaitedFor) {
  std::latch started(1), release(1);
  std::atomic<bool> finished = false;
  SideHelper<int, int> helper("vz-side-test", [&](const int& n) {
    started.count_down();
    release.wait();
    finished = true;
    return n;
  });
  try {
    auto job = helper.hand(1);
    started.wait();
    release.count_down();  // the job is still running when its frame ends by a throw
    throw std::runtime_error("the frame failed");
  } catch (const std::runtime_error&) {
    EXPECT_TRUE(finished.load()) << "the job outlived the scope it borrows from";
  }
  EXPECT_EQ(helper.hand(2).wait(), 2) << "the dropped result is gone";
}

}  // namespace
}  // namespace vz::engine
