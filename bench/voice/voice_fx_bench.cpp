// The effects chain on 10 ms blocks at 48 kHz, in one run: the full chain (pitch +50, resonance +50
// and every tone control set), the tone stage alone, and bypass (every control 0, no shifter).
// Budget: at most 1 ms per 10 ms block for the full chain. Each benchmark reports its ratio to
// bypass, timed in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "vz/voices/voice_fx.h"

namespace {

using vz::voices::Shifter;
using vz::voices::VoiceControls;
using vz::voices::VoiceFx;

constexpr uint32_t kRate = 48000;
constexpr std::size_t kBlock = 480;

// One second of a voiced sound: 180 Hz with harmonics and a little noise.
std::vector<float> voice() {
  std::vector<float> x(kRate);
  uint32_t state = 7;
  for (std::size_t i = 0; i < x.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    const double t = static_cast<double>(i) / kRate;
    x[i] = static_cast<float>(0.2 * std::sin(2 * M_PI * 180 * t) + 0.1 * std::sin(2 * M_PI * 360 * t) +
                              0.05 * std::sin(2 * M_PI * 540 * t)) +
           0.01f * (static_cast<float>(state >> 8) / static_cast<float>(1u << 24) - 0.5f);
  }
  return x;
}

VoiceControls full() {
  VoiceControls c;
  for (std::size_t i = 0; i < VoiceControls::kCount; ++i) c[i] = 30;
  c[VoiceControls::kPitch] = 50;
  c[VoiceControls::kResonance] = 50;
  return c;
}

VoiceControls tone_only() {
  VoiceControls c = full();
  c[VoiceControls::kPitch] = 0;
  c[VoiceControls::kResonance] = 0;
  return c;
}

// Seconds per block over `blocks` blocks of `chain`.
double time_blocks(VoiceFx& chain, const VoiceControls& controls, const std::vector<float>& source,
                   std::vector<float>& block, std::size_t blocks) {
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::size_t at = (b * kBlock) % (source.size() - kBlock);
    std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(at), kBlock, block.begin());
    chain.process(controls, block);
    benchmark::DoNotOptimize(block.data());
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / static_cast<double>(blocks);
}

void run(benchmark::State& state, const VoiceControls& controls, Shifter shifter) {
  const auto source = voice();
  std::vector<float> block(kBlock);
  VoiceFx chain(kRate, shifter);
  VoiceFx bypass(kRate, Shifter::kWithout);
  time_blocks(chain, controls, source, block, 100);  // the shifters active and settled
  std::size_t b = 0;
  for (auto _ : state) {
    const std::size_t at = (b++ * kBlock) % (source.size() - kBlock);
    std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(at), kBlock, block.begin());
    chain.process(controls, block);
    benchmark::DoNotOptimize(block.data());
  }
  const double own = time_blocks(chain, controls, source, block, 200);
  const double base = time_blocks(bypass, {}, source, block, 200);
  state.counters["ms_per_10ms_block"] = own * 1000.0;
  state.counters["x_bypass"] = base > 0 ? own / base : 0.0;
}

void BM_FullChain(benchmark::State& state) { run(state, full(), Shifter::kWith); }
void BM_ToneStageOnly(benchmark::State& state) { run(state, tone_only(), Shifter::kWithout); }
void BM_Bypass(benchmark::State& state) { run(state, {}, Shifter::kWithout); }

BENCHMARK(BM_FullChain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ToneStageOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Bypass)->Unit(benchmark::kMicrosecond);

}  // namespace
