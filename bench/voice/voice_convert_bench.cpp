// The real-time factor of one conversion step on the CPU provider, with stand-in models of the real
// sizes (bench/voice/make_bench_voice.py): RTF = mean step time / block duration. Target: at most 0.7
// at 100 ms blocks. The stage times of the last step are reported beside it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <vector>

#include "vz/voices/rvc_model.h"

namespace {

void BM_ConvertStep(benchmark::State& state) {
  vz::voices::RvcOptions options;
  options.block_ms = static_cast<uint32_t>(state.range(0));
  const std::vector<std::filesystem::path> folders = {VZ_BENCH_VOICE_DIR};
  auto model = vz::voices::rvc_load(folders, options, vz::engine::ExecProvider::kCpu, std::nullopt);
  if (!model) {
    state.SkipWithError(model.error().message.c_str());
    return;
  }
  std::vector<float> window(model->geometry().window_len);
  for (std::size_t i = 0; i < window.size(); ++i) {
    window[i] = 0.3f * std::sin(2.0f * 3.14159265f * 150.0f * static_cast<float>(i) / 16000.0f);
  }
  if (auto warm = model->convert(window); !warm) {
    state.SkipWithError(warm.error().message.c_str());
    return;
  }
  double total_ms = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto out = model->convert(window);
    total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!out) {
      state.SkipWithError(out.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(out->data());
  }
  state.counters["rtf"] = total_ms / static_cast<double>(state.iterations()) / options.block_ms;
  for (const auto& [stage, ms] : model->timings()) state.counters[stage + "_ms"] = ms;
}
BENCHMARK(BM_ConvertStep)->Arg(100)->Arg(200)->Arg(300)->Arg(350)->Arg(400)->Arg(500)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

}  // namespace
