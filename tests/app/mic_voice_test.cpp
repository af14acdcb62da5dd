// The converted voice on the product's microphone path: the push step's voice port loads a stand-in
// voice on the real loader thread, and the feed worker with the product's ports (its ring connection
// aside) runs every captured block through the conversion stage, which adopts the published stream,
// places the blocks by its latency and holds the picture back by it.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <thread>

#include "fakes/mic_ports.h"
#include "vz/app/devices/mic_ext.h"
#include "vz/app/voice/voice_port.h"
#include "vz/mic/ring.h"
#include "vz/voices/conversion_stage.h"
#include "vz/voices/loaded_voice.h"
#include "vz/voices/pitch.h"

namespace vz::app {
namespace {

namespace fs = std::filesystem;
const fs::path kVoices = fs::path(VZ_TEST_MODELS_DIR) / "voice";

bool wait_for_voice(uint64_t generation) {
  auto& slot = voices::loaded_voice_slot();
  for (int i = 0; i < 3000; ++i) {
    {
      std::lock_guard lock(slot.mutex);
      if (slot.generation >= generation) return slot.stream.has_value();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(MicVoice, TheFeedConvertsTheChosenVoiceAndDelaysThePictureByItsLatency) {
  ::setenv("VZ_VOICE_RVC_EP", "cpu", 1);
  uint64_t generation = 0;
  {
    std::lock_guard lock(voices::loaded_voice_slot().mutex);
    generation = voices::loaded_voice_slot().generation;
  }
  voices::VoiceLoadPorts load_ports = voices::product_voice_load_ports();
  load_ports.make_int8_copy = nullptr;  // the shared stand-in models stay as the build made them
  LiveVoicePort port(load_ports);
  port.apply_voice_fx(Sliders{{"voice.pitch", 50}});
  port.load_voice(voices::WantedVoice{.id = "v48", .folders = {kVoices / "v48", kVoices / "shared"}});
  ASSERT_TRUE(wait_for_voice(generation + 2));

  test::ProductMicPorts mic;
  mic.ports.virtual_mic = [] { return VirtualMicState{.reading = true, .nominal_rate = 48000}; };
  mic.ports.connect = [](MicRing**, uint32_t*) { return -1; };  // the ring has a test of its own
  mic.ports.broker_alive = [](uint32_t) { return false; };
  MicExtWorker worker(mic.ports);
  worker.pass();
  ASSERT_TRUE(worker.running());

  // At least 1.5 s of a 200 Hz voice in 10 ms blocks, each handed over once captured, and on
  // (at most 20 s) until the converted voice plays: a loaded machine converts later.
  auto converted_voice_plays = [&] {
    std::lock_guard lock(worker.state()->mutex);
    const auto* stage = dynamic_cast<voices::ConversionStage*>(worker.state()->feed.stage.get());
    return stage != nullptr && stage->stream().has_value() && stage->stream()->gain > 0.0f;
  };
  const uint64_t start = vz_mic_host_ticks();
  uint64_t phase = 0;
  for (uint64_t i = 0; i < 150 || (i < 2000 && !converted_voice_plays()); ++i) {
    std::this_thread::sleep_until(
        std::chrono::steady_clock::time_point(std::chrono::nanoseconds(start + (i + 1) * 10'000'000)));
    backend::MicChunk chunk;
    chunk.rate = 48000;
    chunk.host_time_ns = start + i * 10'000'000;
    chunk.samples.resize(480);
    for (float& s : chunk.samples)
      s = 0.3f * static_cast<float>(std::sin(2 * std::numbers::pi * 200.0 * static_cast<double>(phase++) / 48000));
    mic.deliver(backend::MicEvent{chunk});
  }

  {
    std::lock_guard lock(worker.state()->mutex);
    const MicFeed& feed = worker.state()->feed;
    auto& stage = dynamic_cast<voices::ConversionStage&>(*feed.stage);
    ASSERT_TRUE(stage.stream().has_value());
    const double effects_ms = stage.effects()->latency_samples() * 1000.0 / 48000;
    EXPECT_DOUBLE_EQ(feed.stage_latency, 310.0 + effects_ms);
    // The picture waits for the voice: the feed's delay (the latency plus 20 ms, or plus the
    // capture's own delay and 5 ms) less the feed's minimum.
    const double delay = std::max(feed.stage_latency + 20, feed.delay_est + feed.stage_latency + 5);
    EXPECT_DOUBLE_EQ(feed.video_delay_ms, delay - kMinFeedDelayMs);
    EXPECT_GT(mic.video_delay.load(), 0u);
    // The converted voice has come back and is being played.
    EXPECT_GT(stage.stream()->gain, 0.0f);
  }
  EXPECT_FLOAT_EQ(voices::VOICE_PITCH_SEMITONES.load(), 3.0f);
  auto counters = conversion_counters(voices::loaded_voice_slot());
  ASSERT_TRUE(counters);
  EXPECT_GT(counters->blocks + counters->silent, 0u);

  port.load_voice(std::nullopt);
  port.apply_voice_fx({});
  worker.stop_feed();
}

}  // namespace
}  // namespace vz::app
