// The microphone feed's per-block path (identity stage, resampler, ring write) for a 10 ms block
// at 48 kHz against the ring write alone (budget 0.5 ms), and the live voice analysis of 20 ms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "fakes/identity_stage.h"
#include "vz/app/devices/mic_feed.h"

namespace {

constexpr uint32_t kRate = 48000;
constexpr size_t kBlock = 480;
constexpr uint64_t kBlockNs = 10'000'000;

struct Ring {
  MicRing* ring = static_cast<MicRing*>(std::aligned_alloc(4096, vz_mic_bytes()));
  Ring() { vz_mic_init(ring); }
  ~Ring() { std::free(ring); }
};

std::vector<float> tone() {
  std::vector<float> s(kBlock);
  for (size_t i = 0; i < kBlock; ++i) s[i] = 0.3f * static_cast<float>(std::sin(i * 0.0576));
  return s;
}

void BM_RingWriteAlone(benchmark::State& state) {
  Ring ring;
  MicRingWriter writer{ring.ring, 0};
  const auto samples = tone();
  int64_t pos = 1'000'000;
  for (auto _ : state) {
    vz_mic_write(&writer, kRate, pos, samples.data(), kBlock, pos - 2000);
    pos += kBlock;
  }
}
BENCHMARK(BM_RingWriteAlone)->Unit(benchmark::kMicrosecond);

void BM_WriteMicBlock(benchmark::State& state) {
  Ring ring;
  vz::app::MicFeed feed(std::make_unique<vz::voices::IdentityStage>());
  feed.writer.ring = ring.ring;
  vz::backend::MicChunk chunk;
  chunk.samples = tone();
  chunk.rate = kRate;
  chunk.host_time_ns = 1'000'000'000'000;
  vz::backend::MicEvent event{chunk};
  auto& block = std::get<vz::backend::MicChunk>(event);
  for (auto _ : state) {
    vz::app::write_mic_block(feed, event, block.host_time_ns + 5'000'000);
    block.host_time_ns += kBlockNs;
  }
}
BENCHMARK(BM_WriteMicBlock)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// The live analysis of 20 ms at 48 kHz: its budget is 2 % of real time (0.4 ms).
void BM_VoiceAnalysisFeed20ms(benchmark::State& state) {
  auto analysis = vz::app::VoiceAnalysis::make(kRate);
  std::vector<float> voice(960);
  for (size_t i = 0; i < voice.size(); ++i) voice[i] = 0.3f * static_cast<float>(std::sin(i * 0.0262));
  for (auto _ : state) analysis.feed(voice, kRate);
}
BENCHMARK(BM_VoiceAnalysisFeed20ms)->Unit(benchmark::kMicrosecond);

}  // namespace
