// The output monitor: the render callback, the ring writer and switching on and off.
#include <gtest/gtest.h>

#include <cmath>

#include "capture_fixture.h"
#include "vz/test/error_text.h"
#include "vz/voices/monitor.h"

namespace vz::voices {
namespace {

using vz::test::error_text;

struct Ring {
  std::unique_ptr<MonitorRing> ring = std::make_unique<MonitorRing>();
  std::atomic<bool> on{true};
  MonitorRenderState state;
  Ring(uint32_t out_rate = 48000) {
    state.ring = ring.get();
    state.out_rate = out_rate;
  }
  void write(size_t n, uint32_t rate, float value = 0.5f) {
    std::vector<float> block(n, value);
    monitor_write(*ring, on, block, rate);
  }
  uint64_t queued() const { return ring->write.load() - ring->read.load(); }
  std::vector<float> render(uint32_t n) {
    std::vector<float> out(n, -1.0f);
    audio::AudioBuffer buffer{out.data(), n * 4};
    monitor_render(state, n, &buffer, 1);
    return out;
  }
};

TEST(MonitorRender, BacklogPrimingAndUnderrun) {
  const uint64_t glitches = MONITOR_GLITCHES.load();
  {
    SCOPED_TRACE("a 200 ms backlog is cut to 50 ms with one glitch");
    Ring r;
    r.write(9600, 48000);
    r.render(1);
    EXPECT_EQ(r.queued(), 2400u - 2u) << "the first frame takes two samples";
    EXPECT_EQ(MONITOR_GLITCHES.load(), glitches + 1);
  }
  {
    SCOPED_TRACE("silence until 20 ms are queued");
    Ring r;
    r.write(959, 48000, 0.25f);
    EXPECT_EQ(r.render(64), std::vector<float>(64, 0.0f));
    EXPECT_EQ(r.queued(), 959u);
    r.write(1, 48000, 0.25f);
    const auto out = r.render(64);
    EXPECT_EQ(out[0], 0.25f);
    EXPECT_EQ(r.queued(), 960u - 65u) << "the first frame after a start takes two samples";
  }
  {
    SCOPED_TRACE("an underrun: a glitch, zeros, a new priming");
    const uint64_t before = MONITOR_GLITCHES.load();
    Ring r;
    r.write(960, 48000);
    const auto out = r.render(1000);
    for (int i = 0; i < 959; ++i) ASSERT_EQ(out[i], 0.5f) << i;
    for (int i = 959; i < 1000; ++i) ASSERT_EQ(out[i], 0.0f) << i;
    EXPECT_EQ(MONITOR_GLITCHES.load(), before + 1);
    EXPECT_FALSE(r.state.primed);
    EXPECT_EQ(r.state.phase, 2.0);
    r.write(100, 48000);
    EXPECT_EQ(r.render(10), std::vector<float>(10, 0.0f)) << "primes again";
  }
}

TEST(MonitorRender, RateChangeResetsRingAndResampler) {
  Ring r;
  r.write(4800, 48000);
  r.render(480);
  r.write(2000, 48000);
  r.write(1000, 44100, 0.75f);  // the rate changes: what is queued at 48 kHz is dropped
  const auto out = r.render(100);
  EXPECT_EQ(out, std::vector<float>(100, 0.0f)) << "the ring was emptied, so it primes again";
  EXPECT_EQ(r.queued(), 0u);
  r.write(1000, 44100, 0.75f);
  const auto resumed = r.render(100);
  EXPECT_EQ(resumed[0], 0.75f);
  EXPECT_EQ(r.state.ring_rate, 44100u);
  // 100 frames at 44100/48000 take about 92 samples, plus the priming's extra one.
  EXPECT_NEAR(1000.0 - static_cast<double>(r.queued()), 1 + 99 * 44100.0 / 48000, 1.5);
}

TEST(MonitorRender, BufferListsAndChannels) {
  {
    SCOPED_TRACE("absent or empty buffer list: 0 and nothing changed");
    Ring r;
    r.write(2000, 48000);
    EXPECT_EQ(monitor_render(r.state, 64, nullptr, 0), 0);
    audio::AudioBuffer empty{nullptr, 256};
    EXPECT_EQ(monitor_render(r.state, 64, &empty, 1), 0);
    EXPECT_EQ(r.queued(), 2000u);
    EXPECT_EQ(r.state.ring_rate, 0u);
  }
  for (uint32_t device_channels : {1u, 2u, 6u}) {
    SCOPED_TRACE(device_channels);
    auto host = test::install_host(test::standard_fixture());
    host->set_default_output(audio::OutputDevice{"Out", "usb", 48000, device_channels});
    ASSERT_EQ(error_text(output_monitor(*host, true)), std::nullopt);
    const uint32_t expected = std::min(device_channels, 2u);
    EXPECT_EQ(host->running_output()->second, expected);
    std::vector<float> tone(2400);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<float>(std::sin(i * 0.05));
    monitor_write(tone, 48000);
    const auto buffers = host->render(256);
    ASSERT_TRUE(buffers);
    ASSERT_EQ(buffers->size(), expected);
    EXPECT_NE((*buffers)[0][10], 0.0f);
    for (const auto& b : *buffers) EXPECT_EQ(b, (*buffers)[0]);
    ASSERT_EQ(error_text(output_monitor(*host, false)), std::nullopt);
  }
}

TEST(MonitorWriter, OnlyWhileOnAndNeverPastTheCapacity) {
  Ring r;
  r.on = false;
  r.write(100, 48000);
  EXPECT_EQ(r.queued(), 0u);
  EXPECT_EQ(r.ring->rate.load(), 0u);
  r.on = true;
  r.write(0, 44100);
  EXPECT_EQ(r.ring->rate.load(), 0u) << "an empty block changes nothing";
  r.write(MonitorRing::kCapacity - 10, 48000);
  r.write(100, 48000);
  EXPECT_EQ(r.queued(), MonitorRing::kCapacity);
  EXPECT_EQ(r.ring->rate.load(), 48000u);
}

TEST(OutputMonitor, SwitchingAndFailures) {
  auto host = test::install_host(test::standard_fixture());
  EXPECT_EQ(error_text(output_monitor(*host, false)), std::nullopt) << "off while off";
  EXPECT_FALSE(MONITOR_ON);
  ASSERT_EQ(error_text(output_monitor(*host, true)), std::nullopt);
  EXPECT_TRUE(MONITOR_ON);
  EXPECT_EQ(error_text(output_monitor(*host, true)), std::nullopt) << "on twice";
  EXPECT_EQ(host->running_output(), (std::pair<double, uint32_t>{48000, 2}));
  // Switching on empties the ring: nothing old is played.
  monitor_write(std::vector<float>(500, 1.0f), 48000);
  ASSERT_EQ(error_text(output_monitor(*host, false)), std::nullopt);
  EXPECT_FALSE(host->running_output());
  monitor_write(std::vector<float>(500, 1.0f), 48000);
  ASSERT_EQ(error_text(output_monitor(*host, true)), std::nullopt);
  EXPECT_EQ(monitor_ring().write.load(), monitor_ring().read.load());
  ASSERT_EQ(error_text(output_monitor(*host, false)), std::nullopt);

  host->set_default_output(audio::OutputDevice{"Odd", "other", 0, 0});
  ASSERT_EQ(error_text(output_monitor(*host, true)), std::nullopt);
  EXPECT_EQ(host->running_output(), (std::pair<double, uint32_t>{48000, 1})) << "a rate of 0 runs at 48000";
  ASSERT_EQ(error_text(output_monitor(*host, false)), std::nullopt);

  struct Case {
    const char* name;
    std::string fixture;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {"no default output", R"({"default_output": null})", "no default output unit"},
           {"unreadable format", R"({"default_output": {"name": "X"}, "output_error": -5})",
            "the output format failed (-5)"},
       }) {
    SCOPED_TRACE(c.name);
    auto failing = test::install_host(core::Json::parse(c.fixture));
    EXPECT_EQ(error_text(output_monitor(*failing, true)), c.error);
    EXPECT_FALSE(MONITOR_ON);
    EXPECT_FALSE(failing->running_output());
  }
}

TEST(OutputMonitor, PoisonedLock) {
  // In a child process: the lock stays poisoned for good. The child is this binary run afresh on
  // this test: a forked copy would carry the threads and locks of the tests run before it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        test::install_host(test::standard_fixture());
        try {
          auto guard = monitor_lock().lock();
          if (guard) throw std::runtime_error("fails inside");
        } catch (const std::runtime_error&) {
        }
        const auto answer = output_monitor(true);
        std::exit(error_text(answer) == std::string("the monitor's lock") && !MONITOR_ON ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vz::voices
