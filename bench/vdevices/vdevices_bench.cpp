// The virtual camera feeder's show path at 1080p (box to 640 x 360, bilinear back to 1920 x 1080,
// BGRA rows on the shared pool) against a memcpy of the sink buffer it fills.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "vz/engine/vcam_feeder.h"

namespace {

using vz::engine::Frame;

std::shared_ptr<const Frame> pattern(uint64_t w, uint64_t h, uint64_t c) {
  Frame f(std::vector<uint8_t>(w * h * c), w, h, c);
  for (std::size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = static_cast<uint8_t>(i * 7);
  return std::make_shared<const Frame>(std::move(f));
}

constexpr std::size_t kSinkBytes = 1920 * 1080 * 4;

void BM_MemcpySinkBuffer(benchmark::State& state) {
  std::vector<uint8_t> a(kSinkBytes, 1), b(kSinkBytes);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), kSinkBytes);
    benchmark::DoNotOptimize(b.data());
  }
}
BENCHMARK(BM_MemcpySinkBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole show path with the call-quality limit 640 (the longest path a frame takes).
void BM_FeederShowLimit640(benchmark::State& state) {
  const auto frame = pattern(1920, 1080, static_cast<uint64_t>(state.range(0)));
  std::vector<uint8_t> sink(kSinkBytes);
  for (auto _ : state) {
    const auto picture = vz::engine::sink_picture(frame, 640);
    vz::engine::write_bgra_rows(*picture, sink.data(), 1920, 1080, 1920 * 4);
    benchmark::DoNotOptimize(sink.data());
  }
}
BENCHMARK(BM_FeederShowLimit640)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Without a limit a 1080p frame is only converted to BGRA.
void BM_FeederShowNoLimit(benchmark::State& state) {
  const auto frame = pattern(1920, 1080, 3);
  std::vector<uint8_t> sink(kSinkBytes);
  for (auto _ : state) {
    const auto picture = vz::engine::sink_picture(frame, 0);
    vz::engine::write_bgra_rows(*picture, sink.data(), 1920, 1080, 1920 * 4);
    benchmark::DoNotOptimize(sink.data());
  }
}
BENCHMARK(BM_FeederShowNoLimit)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
