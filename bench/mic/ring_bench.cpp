// vz_mic_write and vz_mic_read on 480-frame blocks (10 ms at 48 kHz, the audio path's block size)
// against a memset + memcpy of the same block in the same run. Both slot policies run: the plain
// one we ship and the relaxed-atomic one, so their ratio can be read from one run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "ring_impl.h"
#include "vz/mic/ring.h"

namespace {

using vz::mic::detail::PlainSlots;
using vz::mic::detail::read_impl;
using vz::mic::detail::RelaxedSlots;
using vz::mic::detail::write_impl;

constexpr uint32_t kRate = 48000;
constexpr uint32_t kBlock = 480;

struct Fixture {
  Fixture() : ring(static_cast<MicRing*>(std::aligned_alloc(4096, vz_mic_bytes()))), block(kBlock), out(kBlock) {
    vz_mic_init(ring);
    for (uint32_t i = 0; i < kBlock; ++i) block[i] = float(i) * 0.001f - 0.2f;
    MicRingWriter w{ring, 0};
    // A full window of audio whose head sits just past a slot wrap.
    for (int64_t p = 1 << 20; p < (1 << 20) + 2 * VZ_MIC_WINDOW; p += kBlock) {
      vz_mic_write(&w, kRate, p, block.data(), kBlock, p);
    }
  }
  ~Fixture() { std::free(ring); }
  MicRing* ring;
  std::vector<float> block, out;
};

void BM_Reference(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    std::memset(f.out.data(), 0, kBlock * sizeof(float));
    std::memcpy(f.ring->data + 1000, f.block.data(), kBlock * sizeof(float));
    benchmark::DoNotOptimize(f.out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_Reference);

// Blocks written one after another at head: the steady stream (about one block in 34 wraps).
template <class Slots>
void BM_WriteStream(benchmark::State& state) {
  Fixture f;
  MicRingWriter w{f.ring, 0};
  int64_t pos = f.ring->head;
  for (auto _ : state) {
    pos = write_impl<Slots>(&w, kRate, pos, f.block.data(), kBlock, pos - 100);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_WriteStream<PlainSlots>);
BENCHMARK(BM_WriteStream<RelaxedSlots>);

// Each block leaves a 100-frame gap: fade-out, silence and fade-in on every write.
template <class Slots>
void BM_WriteAfterGap(benchmark::State& state) {
  Fixture f;
  MicRingWriter w{f.ring, 0};
  int64_t pos = f.ring->head;
  for (auto _ : state) {
    pos = write_impl<Slots>(&w, kRate, pos + 100, f.block.data(), kBlock, pos - 500);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_WriteAfterGap<PlainSlots>);
BENCHMARK(BM_WriteAfterGap<RelaxedSlots>);

enum ReadCase { kContiguous, kWrapping, kTailFade };

template <class Slots>
void BM_Read(benchmark::State& state) {
  Fixture f;
  const int64_t head = f.ring->head;
  int64_t pos = head - 4000;
  if (state.range(0) == kWrapping) pos = (head & ~int64_t(VZ_MIC_SLOT_MASK)) - kBlock / 2;
  if (state.range(0) == kTailFade) pos = head - kBlock;
  if (state.range(0) == kContiguous && ((pos & VZ_MIC_SLOT_MASK) + kBlock > VZ_MIC_CAPACITY)) pos -= kBlock;
  for (auto _ : state) {
    benchmark::DoNotOptimize(read_impl<Slots>(f.ring, kRate, pos, f.out.data(), kBlock));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_Read<PlainSlots>)->ArgName("contiguous0_wrapping1_tail2")->DenseRange(0, 2);
BENCHMARK(BM_Read<RelaxedSlots>)->ArgName("contiguous0_wrapping1_tail2")->DenseRange(0, 2);

}  // namespace
