// The real-time paths allocate nothing: vz_mic_write, vz_mic_read and the device's input read.
// malloc is replaced in this binary (vz_counting_malloc) and counts calls while counting is on.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <vector>

#include "counting_malloc.h"
#include "mic_test_support.h"
#include "vz/mic/device.h"
#include "vz/mic/handshake.h"

namespace {

using namespace std::chrono_literals;

using Counting = vz::test::AllocationCount;

TEST(RealTimePaths, AllocateNothing) {
  // The hook itself works.
  {
    Counting c;
    std::vector<int>* v = new std::vector<int>(10);
    delete v;
    EXPECT_GE(c.allocations(), 1);
  }

  vz::mic::test::TempRuntime runtime;
  vz::mic::test::Child broker(std::vector<std::string>{VZ_TEST_BROKER, "--test", VZ_MIC_SERVICE});
  ASSERT_TRUE(broker.wait_for_line("broker: up:"));
  auto o = vz::mic::test::Child::with_argv({VZ_WRITER_HELPER, "--once", "--ahead-ms", "5"});
  vz::mic::test::Child writer(o);
  ASSERT_EQ(writer.wait_exit(), 0);

  vz::mic::Feed::Options options;
  options.log = [](int, std::string_view) {};
  vz::mic::Feed feed(options);
  auto driver = vz::mic::Create(vz_mic_host_ticks, feed, options.log);
  driver->handler->OnStartIO();
  driver->device->StartIOImpl(1, 0);
  ASSERT_NE(feed.ring(), nullptr);

  std::vector<float> block(480, 0.25f), out(480);
  MicRing* ring = static_cast<MicRing*>(std::aligned_alloc(4096, vz_mic_bytes()));
  vz_mic_init(ring);
  MicRingWriter w{ring, 0};
  int64_t pos = 1000;
  {
    Counting c;
    for (int i = 0; i < 100; ++i) {
      pos = vz_mic_write(&w, 48000, pos + (i % 3 == 0 ? 50 : 0), block.data(), 480, pos - 10);  // with gaps
      vz_mic_read(ring, 48000, pos - 700, out.data(), 480);
      vz_mic_read(feed.ring(), 48000, pos, out.data(), 480);
      driver->handler->OnReadClientInput(1, driver->stream.get(), 0, double(i * 480), out.data(), 480 * 4);
    }
    EXPECT_EQ(c.allocations(), 0);
  }
  driver->handler->OnStopIO();
  std::free(ring);
}

}  // namespace
