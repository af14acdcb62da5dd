// The input callback allocates nothing: malloc is replaced in this binary (vz_counting_malloc) and
// counts calls while counting is on.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "counting_malloc.h"
#include "vz/voices/mic_capture.h"

namespace vz::voices {
namespace {

TEST(InputCallback, AllocatesNothing) {
  InputContext context{std::make_shared<CaptureQueue>(), 1'000'000, 48000};
  std::vector<float> small(480, 0.5f), large(CaptureQueue::kBufferFrames * 2 + 7, 0.25f);
  int allocations = 0;
  {
    vz::test::AllocationCount counting;
    input_callback(context, small, 1'000'000'000);
    input_callback(context, large, std::nullopt);
    input_callback(context, {}, 3'000'000'000);
    for (int i = 0; i < 600; ++i) input_callback(context, small, 4'000'000'000);  // a full queue drops
    allocations = counting.allocations();
  }
  EXPECT_EQ(allocations, 0);
  // What was queued is intact: the first three entries are the three calls' first chunks.
  auto first = context.queue->wait_pop(std::chrono::milliseconds(0));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->frames, 480u);
  EXPECT_EQ(first->host_time_ns, 999'000'000u);
  EXPECT_EQ(context.queue->buffer(first->buffer)[0], 0.5f);
}

}  // namespace
}  // namespace vz::voices
