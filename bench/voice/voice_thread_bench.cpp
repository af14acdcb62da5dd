// The conversion thread's per-block alignment search and phase-aware crossfade (X 2400, K 1201)
// against a plain f32 multiply-add loop of K × X in the same run. Target: at most 10 ms per 100 ms
// block.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "vz/voices/voice_thread.h"

namespace {

constexpr std::size_t kX = 2400;
constexpr std::size_t kS = 480;
constexpr std::size_t kB = 4800;
constexpr std::size_t kK = kX / 2 + 1;

std::vector<float> signal(std::size_t n, float f) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = 0.3f * std::sin(f * static_cast<float>(i)) + 0.1f * std::sin(0.7f * i);
  return v;
}

void BM_MultiplyAddKByX(benchmark::State& state) {
  const auto a = signal(kX, 0.01f);
  std::vector<float> acc(kK, 0.0f);
  std::vector<float> w = signal(kK, 0.02f);
  for (auto _ : state) {
    for (std::size_t n = 0; n < kX; ++n) {
      const float s = a[n];
      for (std::size_t l = 0; l < kK; ++l) acc[l] += s * w[l];
    }
    benchmark::DoNotOptimize(acc.data());
  }
}
BENCHMARK(BM_MultiplyAddKByX)->Unit(benchmark::kMillisecond);

void BM_SolaAndPhaseCrossfade(benchmark::State& state) {
  const auto result = signal(kX + kS + kB, 0.031f);
  const auto tail = signal(kX, 0.029f);
  vz::voices::PhaseCrossfade fade(kX);
  std::vector<float> fresh(kX);
  for (auto _ : state) {
    const std::size_t k = vz::voices::sola_offset(result, tail, kS);
    fresh.assign(result.begin() + static_cast<std::ptrdiff_t>(k), result.begin() + static_cast<std::ptrdiff_t>(k + kX));
    fade.apply(fresh, tail);
    benchmark::DoNotOptimize(fresh.data());
  }
}
BENCHMARK(BM_SolaAndPhaseCrossfade)->Unit(benchmark::kMillisecond);

}  // namespace
