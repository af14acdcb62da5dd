// The feed's voice stage on 10 ms blocks at 48 kHz with a stream whose pieces arrive in time,
// against the effects chain alone on the same blocks with the same controls. Budget: the stage's
// own share (the difference) at most 0.2 ms per 10 ms block.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "vz/voices/conversion_stage.h"

namespace {

using namespace vz::voices;

constexpr uint32_t kRate = 48000;
constexpr std::size_t kBlock = 480;

std::vector<float> tone() {
  std::vector<float> x(kBlock);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.3f * static_cast<float>(std::sin(2 * M_PI * 200 * i / kRate));
  return x;
}

// The conversion thread's part, played in the benchmark's own thread: every block comes back at
// once as a piece of the same positions.
struct InstantConversion {
  vz::core::ChannelReceiver<VoiceJob> jobs;
  vz::core::ChannelSender<VoicePiece> pieces;
  void answer() {
    while (auto job = jobs.try_recv()) {
      if (auto* block = std::get_if<VoiceJob::Block>(&job->job)) {
        (void)pieces.send(
            VoicePiece{std::move(block->samples), block->sequence, static_cast<int64_t>(block->position)});
      }
    }
  }
};

void BM_StageAgainstEffects(benchmark::State& state) {
  LoadedVoiceSlot slot;
  LiveVoiceControls live;
  VoiceControls controls;
  controls[VoiceControls::kWarmth] = 30;
  controls[VoiceControls::kLevel] = 10;
  live.store(controls);
  auto [job_tx, job_rx] = vz::core::unbounded_channel<VoiceJob>();
  auto [piece_tx, piece_rx] = vz::core::unbounded_channel<VoicePiece>();
  InstantConversion conversion{std::move(job_rx), std::move(piece_tx)};
  RvcOptions options;
  {
    std::lock_guard lock(slot.mutex);
    slot.stream = ConversionStream{.jobs = std::move(job_tx),
                                   .pieces = std::move(piece_rx),
                                   .options = options,
                                   .stats = std::make_shared<VoiceStats>(),
                                   .block48 = 48 * options.block_ms,
                                   .out_frames = window_geometry(options)->out_frames};
    ++slot.generation;
  }
  ConversionStage stage(slot, live);
  VoiceFx alone(kRate, Shifter::kWith);
  const auto source = tone();
  std::vector<float> block(kBlock);
  for (int i = 0; i < 100; ++i) {  // past the delay: the converted voice is playing
    block = source;
    stage.process(kRate, block);
    conversion.answer();
  }
  double stage_s = 0, effects_s = 0;
  for (auto _ : state) {
    block = source;
    auto t0 = std::chrono::steady_clock::now();
    stage.process(kRate, block);
    auto t1 = std::chrono::steady_clock::now();
    conversion.answer();
    block = source;
    auto t2 = std::chrono::steady_clock::now();
    alone.process(controls, block);
    auto t3 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(block.data());
    stage_s += std::chrono::duration<double>(t1 - t0).count();
    effects_s += std::chrono::duration<double>(t3 - t2).count();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["stage_ms"] = stage_s / n * 1000.0;
  state.counters["effects_ms"] = effects_s / n * 1000.0;
  state.counters["own_share_ms"] = (stage_s - effects_s) / n * 1000.0;
}
BENCHMARK(BM_StageAgainstEffects)->Unit(benchmark::kMicrosecond);

}  // namespace
