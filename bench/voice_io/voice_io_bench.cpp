// The two real-time callbacks of the voice side on 480-frame blocks (10 ms at 48 kHz): the capture
// callback (pool buffer, copy, queue offer; the consumer's pop and give-back included) and the
// monitor's render callback resampling 44.1 kHz into 48 kHz, each against a memcpy of the block.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "vz/voices/mic_capture.h"
#include "vz/voices/monitor.h"

namespace {

constexpr uint32_t kBlock = 480;

void BM_MemcpyBlock(benchmark::State& state) {
  std::vector<float> in(kBlock, 0.5f), out(kBlock);
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), kBlock * sizeof(float));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_MemcpyBlock);

void BM_CaptureCallback(benchmark::State& state) {
  vz::voices::InputContext context{std::make_shared<vz::voices::CaptureQueue>(), 1'000'000, 48000};
  std::vector<float> block(kBlock, 0.25f);
  uint64_t t = 1'000'000'000;
  for (auto _ : state) {
    vz::voices::input_callback(context, block, t += 10'000'000);
    auto entry = context.queue->wait_pop(std::chrono::milliseconds(0));
    if (entry && entry->buffer >= 0) context.queue->give_back(entry->buffer);
    benchmark::DoNotOptimize(entry);
  }
}
BENCHMARK(BM_CaptureCallback);

void BM_MonitorRender(benchmark::State& state) {
  auto ring = std::make_unique<vz::voices::MonitorRing>();
  std::atomic<bool> on{true};
  vz::voices::MonitorRenderState render;
  render.ring = ring.get();
  render.out_rate = 48000;
  std::vector<float> in(441, 0.5f), out(kBlock);
  vz::audio::AudioBuffer buffer{out.data(), kBlock * 4};
  for (auto _ : state) {
    vz::voices::monitor_write(*ring, on, in, 44100);
    vz::voices::monitor_render(render, kBlock, &buffer, 1);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_MonitorRender);

}  // namespace
