// The CPU renderer's worker pool: every piece of a job runs once, whatever the number of threads and
// pieces, job after job (workers that wake late for one job must not run pieces of the next twice),
// and every thread that ran pieces has finished before the job returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "cpu/worker_pool.h"

namespace vz::graph::cpu {
namespace {

TEST(WorkerPoolTest, EveryPieceRunsOnceJobAfterJob) {
  for (unsigned threads : {0u, 1u, 3u, 8u}) {
    WorkerPool pool(threads);
    EXPECT_EQ(pool.threads(), std::max(threads, 1u));
    for (uint32_t count : {0u, 1u, 2u, 7u, 100u, 5000u}) {
      for (int round = 0; round < 20; ++round) {
        std::vector<std::atomic<int>> runs(count);
        // Each thread counts its own pieces and hands the count over in finish, before run returns.
        static thread_local uint32_t mine = 0;
        std::atomic<uint32_t> finished{0};
        pool.run(
            count,
            [&](uint32_t i) {
              runs[i].fetch_add(1);
              ++mine;
            },
            [&] {
              finished += mine;
              mine = 0;
            });
        for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << threads << " threads, piece " << i;
        ASSERT_EQ(finished.load(), count) << threads << " threads";
      }
    }
  }
}

}  // namespace
}  // namespace vz::graph::cpu
