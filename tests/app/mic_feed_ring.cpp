// The product's feed end to end: the worker with the product's broker connection writes a tone
// into the ring of a test broker that allows only this executable, and arecord hears it through
// the virtual microphone's ALSA module. The capture is this test's: blocks paced in real time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <numbers>
#include <thread>

#include "fakes/mic_ports.h"
#include "mic_test_support.h"
#include "vz/app/devices/mic_ext.h"
#include "vz/mic/handshake.h"

namespace vz::app {
namespace {

using mic::test::Child;

TEST(MicFeedRing, ACallAppHearsTheFeedThroughTheVirtualMicrophone) {
  mic::test::TempRuntime runtime;
  std::ofstream(runtime.home() + "/.asoundrc")
      << "pcm_type.vesmor { lib \"" VZ_ALSA_MODULE "\" }\n"
      << "pcm.vesmor { type vesmor hint { show on description \"Vesmor Microphone\" } }\n";
  Child broker(std::vector<std::string>{VZ_TEST_BROKER, "--test", VZ_MIC_SERVICE});
  ASSERT_TRUE(broker.wait_for_line("broker: up:"));

  test::ProductMicPorts mic;
  mic.ports.virtual_mic = [] { return VirtualMicState{.reading = true, .nominal_rate = 48000}; };
  MicExtWorker worker(mic.ports);
  worker.pass();
  ASSERT_TRUE(mic.logged("Vesmor Microphone: connected to its ring")) << (mic.lines.empty() ? "" : mic.lines.front());
  ASSERT_TRUE(worker.running());

  // 10 ms blocks of 440 Hz, each handed over once it has been captured.
  std::atomic<bool> stop{false};
  std::thread microphone([&] { mic.play_tone_until(stop); });

  // A block handed over later than any before raises the feed's delay, and the feed writes on
  // from the new delay (the call app hears one jump). On a loaded machine this test's tone thread
  // can be that late at any moment, so the sound is judged in a recording the feed made without
  // such a restart; the delay only grows, so a few recordings reach one.
  const auto restarts = [&] {
    std::lock_guard lock(worker.state()->mutex);
    return worker.state()->feed.restarts;
  };
  const std::string out = runtime.home() + "/out.raw";
  int status = 0, recordings = 0;
  uint64_t restarted = 0;
  do {
    const uint64_t before = restarts();
    Child arecord(Child::hosting_our_module(
        {VZ_ARECORD, "-D", "vesmor", "-f", "FLOAT_LE", "-c", "1", "-r", "48000", "-s", "24000", "-t", "raw", out}));
    status = arecord.wait_exit();
    restarted = restarts() - before;
    ++recordings;
  } while (status == 0 && restarted != 0 && recordings < 20);
  stop = true;
  microphone.join();
  ASSERT_EQ(status, 0);
  ASSERT_EQ(restarted, 0u) << "the feed restarted during each of " << recordings << " recordings";
  const auto recorded = mic::test::read_floats(out, false);
  ASSERT_EQ(recorded.size(), 24000u);
  // A quarter second in, well past the start-up: the tone, and nothing else.
  EXPECT_GT(mic::test::tone_share(recorded.data() + 12000, 4800, 440, 48000), 0.95);
  EXPECT_LT(mic::test::tone_share(recorded.data() + 12000, 4800, 1000, 48000), 0.01);
  std::lock_guard lock(worker.state()->mutex);
  EXPECT_EQ(worker.state()->feed.gaps, 0u);
}

}  // namespace
}  // namespace vz::app
