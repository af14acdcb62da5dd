// The streaming resampler on 100 ms blocks against a memcpy of the same samples. Real time allows
// 100 ms per block; the target is at most 1 % of that.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "vz/engine/resample.h"

namespace {

std::vector<float> block_of(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
  return v;
}

void BM_MemcpyBlock(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto in = block_of(n);
  std::vector<float> out(n);
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), n * sizeof(float));
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_MemcpyBlock)->Arg(4800)->Arg(4410);

// Args: from rate, to rate; one 100 ms block per iteration.
void BM_ResampleBlock(benchmark::State& state) {
  const auto from = static_cast<uint32_t>(state.range(0));
  const auto to = static_cast<uint32_t>(state.range(1));
  const auto in = block_of(from / 10);
  vz::engine::Resampler r(from, to);
  std::vector<float> out;
  out.reserve(to / 10 + 16);
  const double step = static_cast<double>(from) / to;
  for (auto _ : state) {
    out.clear();
    r.push(in);
    r.process(out, step);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ResampleBlock)->Args({48000, 16000})->Args({44100, 48000})->Unit(benchmark::kMicrosecond);

}  // namespace
