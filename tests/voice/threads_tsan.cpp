// The capture and the monitor ring under concurrent use, built with ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "vz/audio/file_host.h"
#include "vz/voices/mic_capture.h"
#include "vz/voices/monitor.h"

namespace vz::voices {
namespace {

std::shared_ptr<audio::FileAudioHost> host_with_two_mics() {
  auto host = audio::FileAudioHost::from_json(core::Json::parse(R"({
    "devices": [{"id": 1, "uid": "usb-mic", "name": "USB Mic", "transport": "usb"},
                {"id": 3, "uid": "builtin-mic", "name": "Built-in Mic", "transport": "built-in", "rate": 44100}],
    "default_input": 1,
    "default_output": {"name": "Speakers", "transport": "built-in", "rate": 48000, "channels": 2}})"));
  audio::set_process_audio_host(*host);
  return *host;
}

TEST(CaptureThreads, TwoSubscribersWhileTheMicrophoneChoiceStorms) {
  auto host = host_with_two_mics();
  std::atomic<int> a_chunks{0}, b_chunks{0};
  auto a = mic_subscribe(1, [&](const MicEvent& e) { a_chunks += std::holds_alternative<MicChunk>(e); });
  auto b = mic_subscribe(1, [&](const MicEvent& e) { b_chunks += std::holds_alternative<MicChunk>(e); });
  ASSERT_TRUE(a && b);
  std::atomic<bool> running{true};
  std::thread io([&] {
    std::vector<float> block(256, 0.1f);
    uint64_t t = 1'000'000'000;
    while (running) (void)host->deliver(block, t += 5'000'000);
  });
  std::thread chooser([&] {
    for (int i = 0; i < 200; ++i)
      set_microphone(i % 3 == 0 ? std::nullopt : std::optional<std::string>(i % 3 == 1 ? "usb-mic" : "builtin-mic"));
  });
  std::thread changes([&] {
    for (int i = 0; i < 50; ++i) {
      host->set_default_output(audio::OutputDevice{"Out " + std::to_string(i), "usb", 48000, 2});
      (void)capture_info(1);
    }
  });
  std::thread joiner([&] {
    for (int i = 0; i < 30; ++i) {
      auto c = mic_subscribe(1, [](const MicEvent&) {});
      if (c) mic_unsubscribe(1, *c);
    }
  });
  chooser.join();
  changes.join();
  joiner.join();
  // The storm ends on the USB microphone, which the first subscriber hears once its capture is
  // rebuilt; on a busy machine that can take a while.
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       a_chunks == 0 && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  running = false;
  io.join();
  mic_unsubscribe(1, *a);
  mic_unsubscribe(1, *b);
  EXPECT_FALSE(slot_running(1));
  EXPECT_GT(a_chunks.load(), 0);
}

TEST(MonitorThreads, RingWriterAgainstRender) {
  auto ring = std::make_unique<MonitorRing>();
  std::atomic<bool> on{true};
  MonitorRenderState state;
  state.ring = ring.get();
  state.out_rate = 48000;
  std::atomic<bool> running{true};
  std::thread writer([&] {
    std::vector<float> block(480, 0.5f);
    for (int i = 0; i < 4000; ++i) monitor_write(*ring, on, block, i < 2000 ? 48000 : 44100);
    running = false;
  });
  std::vector<float> out(512);
  audio::AudioBuffer buffer{out.data(), 512 * 4};
  while (running) {
    monitor_render(state, 512, &buffer, 1);
    for (float s : out) ASSERT_TRUE(s == 0.0f || s == 0.5f) << s;
  }
  writer.join();
  EXPECT_LE(ring->write.load() - ring->read.load(), MonitorRing::kCapacity);
}

}  // namespace
}  // namespace vz::voices
