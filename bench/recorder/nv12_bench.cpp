// Both rows convert the same 1080p frame in the same run: the vector path we ship against the
// one-pixel-at-a-time reference.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "vz/collect/media/nv12.h"

namespace {

template <auto Convert>
void BM_RgbaToNv12(benchmark::State& state) {
  const std::uint32_t w = 1920, h = 1080;
  std::vector<std::uint8_t> rgba(4 * w * h);
  std::mt19937 random(1);
  for (auto& v : rgba) v = static_cast<std::uint8_t>(random());
  std::vector<std::uint8_t> y(w * h), uv(w * h / 2);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Convert(rgba, w, h, y, w, uv, w));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RgbaToNv12<vz::collect::rgba_to_nv12_scalar>)
    ->Name("rgba_to_nv12/1080p/scalar")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RgbaToNv12<vz::collect::rgba_to_nv12>)->Name("rgba_to_nv12/1080p/simd")->Unit(benchmark::kMillisecond);

}  // namespace
