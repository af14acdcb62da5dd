// One writer thread and reader threads on one ring, the way the app and the audio server share it.
// Built with ThreadSanitizer: the header protocol must be race-free, and every frame a reader calls
// valid must be the writer's sample for exactly that frame, at most faded.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <latch>
#include <thread>
#include <vector>

#include "vz/mic/ring.h"

namespace {

// A value that names its frame and generation, exactly representable in a float.
float sample_of(int64_t frame, uint32_t rate) {
  const float magnitude = float((frame & 0xFFFF) + (rate == 48000 ? 1 : 70000));
  return (frame & 1) ? -magnitude : magnitude;
}

struct Counts {
  int64_t reads = 0;
  int64_t valid_frames = 0;
  int64_t bad_frames = 0;
};

TEST(RingThreads, ReadersSeeOnlyTheirOwnFramesFadedOrWhole) {
  MicRing* ring = static_cast<MicRing*>(std::aligned_alloc(4096, vz_mic_bytes()));
  vz_mic_init(ring);
  constexpr int kReaders = 3;
  constexpr int kBlocks = 60000;
  std::atomic<bool> done{false};
  std::latch go(kReaders + 1);
  std::vector<Counts> counts(kReaders);

  std::thread writer([&] {
    MicRingWriter w{ring, 0};
    std::vector<float> block(480);
    uint32_t rate = 48000;
    int64_t pos = 1000000;
    go.arrive_and_wait();
    for (int b = 0; b < kBlocks; ++b) {
      if (b % 5000 == 4999) pos += 2 * VZ_MIC_WINDOW;  // too far ahead: a new generation
      if (b % 12000 == 11999) rate = rate == 48000 ? 44100 : 48000;
      for (int i = 0; i < 480; ++i) block[i] = sample_of(pos + i, rate);
      vz_mic_write(&w, rate, pos, block.data(), 480, pos - 1000);
      pos += 480;
    }
    done.store(true);
  });

  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      std::vector<float> out(4096);
      uint32_t seed = 7 + r;
      go.arrive_and_wait();
      Counts& c = counts[r];
      while (!done.load()) {
        seed = seed * 1103515245u + 12345u;
        const uint32_t rate = (seed >> 8) % 4 == 0 ? 44100 : 48000;
        const int64_t head = __atomic_load_n(&ring->head, __ATOMIC_ACQUIRE);
        const int64_t pos = head - int64_t((seed >> 4) % (VZ_MIC_WINDOW + 3000));
        const uint32_t count = 1 + (seed >> 16) % 4096;
        const uint32_t valid = vz_mic_read(ring, rate, pos, out.data(), count);
        ++c.reads;
        c.valid_frames += valid;
        const uint32_t fade = vz_mic_fade_frames(rate);
        // Every non-zero frame is this frame's sample, scaled by a fade factor in (0, 1].
        for (uint32_t i = 0; i < count; ++i) {
          const float v = out[i];
          if (v == 0.0f) continue;
          const float want = sample_of(pos + i, rate);
          const float f = v / want;
          if (!(f > 0.0f && f <= 1.0f)) ++c.bad_frames;
        }
        // Fades touch only the first and last fade length of the valid run (a generation's fade-in
        // and the tail); between them frames are exact. A faded-in first frame reads 0.0, so the
        // run found here may begin one frame late, which only narrows the checked span.
        if (valid > 2 * fade) {
          uint32_t first = 0;
          while (first < count && out[first] == 0.0f) ++first;
          for (uint32_t i = first + fade; i + fade < first + valid && i < count; ++i) {
            if (out[i] != sample_of(pos + i, rate)) ++c.bad_frames;
          }
        }
      }
    });
  }
  writer.join();
  for (auto& t : readers) t.join();
  int64_t reads = 0, valid = 0;
  for (const Counts& c : counts) {
    EXPECT_EQ(c.bad_frames, 0);
    reads += c.reads;
    valid += c.valid_frames;
  }
  EXPECT_GT(reads, 0);
  EXPECT_GT(valid, 0);
  std::free(ring);
}

}  // namespace
