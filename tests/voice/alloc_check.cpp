// The input callback allocates nothing: malloc is replaced in this binary and counts calls while
// counting is on.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "vz/voices/mic_capture.h"

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

namespace {
std::atomic<bool> g_counting{false};
std::atomic<int> g_allocations{0};
void note() {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" void* malloc(size_t n) {
  note();
  return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t size) {
  note();
  return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, size_t n) {
  note();
  return __libc_realloc(p, n);
}

namespace vz::voices {
namespace {

TEST(InputCallback, AllocatesNothing) {
  InputContext context{std::make_shared<CaptureQueue>(), 1'000'000, 48000};
  std::vector<float> small(480, 0.5f), large(CaptureQueue::kBufferFrames * 2 + 7, 0.25f);
  g_allocations = 0;
  g_counting = true;
  input_callback(context, small, 1'000'000'000);
  input_callback(context, large, std::nullopt);
  input_callback(context, {}, 3'000'000'000);
  for (int i = 0; i < 600; ++i) input_callback(context, small, 4'000'000'000);  // a full queue drops
  g_counting = false;
  EXPECT_EQ(g_allocations.load(), 0);
  // What was queued is intact: the first three entries are the three calls' first chunks.
  auto first = context.queue->wait_pop(std::chrono::milliseconds(0));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->frames, 480u);
  EXPECT_EQ(first->host_time_ns, 999'000'000u);
  EXPECT_EQ(context.queue->buffer(first->buffer)[0], 0.5f);
}

}  // namespace
}  // namespace vz::voices
