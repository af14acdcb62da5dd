// The ring's write and read rules, frame by frame, and a seeded fuzz against a reference model that
// stores every frame at its absolute position (no slots, no wrapping, no vectorised loops).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "vz/mic/ring.h"

namespace {

constexpr uint32_t k48 = 48000;
constexpr uint32_t k44 = 44100;
constexpr int64_t kW = VZ_MIC_WINDOW;

struct FreeRing {
  void operator()(MicRing* r) const { std::free(r); }
};

std::unique_ptr<MicRing, FreeRing> fresh_ring() {
  auto* r = static_cast<MicRing*>(std::aligned_alloc(4096, vz_mic_bytes()));
  vz_mic_init(r);
  return std::unique_ptr<MicRing, FreeRing>(r);
}

// Sample values that differ from frame to frame, so a block stored one slot off shows up.
std::vector<float> ramp(size_t n, float base) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = base + float(i) * 0.0009765625f;
  return v;
}

class RingTest : public testing::Test {
 protected:
  std::unique_ptr<MicRing, FreeRing> ring_ = fresh_ring();
  MicRingWriter writer_{ring_.get(), 0};

  int64_t write(int64_t pos, const std::vector<float>& s, int64_t now, uint32_t rate = k48) {
    return vz_mic_write(&writer_, rate, pos, s.data(), uint32_t(s.size()), now);
  }
  // Reads count frames at pos; every frame starts out as NaN so unwritten output shows.
  std::vector<float> read(int64_t pos, uint32_t count, uint32_t* valid, uint32_t rate = k48) {
    std::vector<float> out(count, std::numeric_limits<float>::quiet_NaN());
    *valid = vz_mic_read(ring_.get(), rate, pos, out.data(), count);
    return out;
  }
};

TEST(RingLayout, InitAndValidity) {
  EXPECT_EQ(vz_mic_bytes(), 69632u);
  auto ring = fresh_ring();
  EXPECT_TRUE(vz_mic_valid(ring.get()));
  EXPECT_EQ(ring->rate, 0u);
  EXPECT_EQ(ring->head, 0);
  EXPECT_FALSE(vz_mic_valid(nullptr));
  ring->data_offset = 64;
  EXPECT_FALSE(vz_mic_valid(ring.get()));
  const auto bytes = reinterpret_cast<const unsigned char*>(ring.get());
  EXPECT_EQ(std::memcmp(bytes, "VZMC", 4), 0);
}

TEST(RingClock, ConversionsAndFadeLength) {
  EXPECT_EQ(vz_mic_fade_frames(1), 1u);
  EXPECT_EQ(vz_mic_fade_frames(0), 1u);
  EXPECT_EQ(vz_mic_fade_frames(48000), 120u);
  EXPECT_EQ(vz_mic_fade_frames(44100), 110u);
  EXPECT_EQ(vz_mic_host_of(0, 48000), 0u);
  EXPECT_EQ(vz_mic_host_of(-5, 48000), 0u);
  EXPECT_EQ(vz_mic_host_of(100, 0), 0u);
  EXPECT_EQ(vz_mic_frame_at(123456789, 0), 0);
  EXPECT_EQ(vz_mic_ticks_per_frame(0), 0.0);
  EXPECT_EQ(vz_mic_frame_at(1000000000, 48000), 48000);
  EXPECT_EQ(vz_mic_host_of(1, 44100), 22676u);  // ceil(22675.73...)
  for (uint32_t rate : {k48, k44, 16000u, 96000u}) {
    for (int64_t n : {int64_t(1), int64_t(7), int64_t(48000), int64_t(123456789012)}) {
      SCOPED_TRACE(std::to_string(rate) + " " + std::to_string(n));
      EXPECT_EQ(vz_mic_frame_at(vz_mic_host_of(n, rate), rate), n);
    }
  }
}

TEST_F(RingTest, FreshRingReadsSilenceAndFirstWriteFadesIn) {
  uint32_t valid = 99;
  auto out = read(0, 64, &valid);
  EXPECT_EQ(valid, 0u);
  for (float v : out) EXPECT_EQ(v, 0.0f);

  const auto block = ramp(480, 1.0f);
  EXPECT_EQ(write(1000, block, 900), 1480);
  EXPECT_EQ(ring_->generation, 1u);
  EXPECT_EQ(ring_->start, 1000);
  EXPECT_EQ(ring_->reserved, 1480);
  EXPECT_EQ(ring_->rate, k48);
  EXPECT_EQ(ring_->writer_pid, uint32_t(getpid()));
  EXPECT_GT(ring_->last_commit, 0u);

  out = read(990, 250, &valid);  // 10 frames before start, then 240 frames
  EXPECT_EQ(valid, 240u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], 0.0f);
  for (int d = 0; d < 240; ++d) {
    SCOPED_TRACE(d);
    const float want = d < 120 ? block[d] * (float(d) / 120.0f) : block[d];
    EXPECT_EQ(out[10 + d], want);
  }
  EXPECT_EQ(out[10], 0.0f);
}

TEST_F(RingTest, BlockAtHeadContinuesWithoutFade) {
  write(1000, ramp(480, 1.0f), 900);
  const auto second = ramp(480, 2.0f);
  EXPECT_EQ(write(1480, second, 1000), 1960);
  EXPECT_EQ(ring_->generation, 1u);
  uint32_t valid = 0;
  auto out = read(1470, 20, &valid);
  EXPECT_EQ(valid, 20u);
  EXPECT_EQ(out[9], ramp(480, 1.0f)[479]);
  EXPECT_EQ(out[10], second[0]);
  EXPECT_EQ(out[19], second[9]);
}

// A gap: the committed frames after now_frame fade out toward the gap, the gap is silence, and
// the new block fades in. Rows vary which bound limits the fade-out.
TEST_F(RingTest, GapFadesOutUnplayedTailAndFadesIn) {
  struct Case {
    const char* name;
    int64_t first_count;  // first block at 10000 (start)
    int64_t now;          // the second write's now_frame
    int64_t fade_from;    // expected first faded frame
  };
  const Case cases[] = {
      {"fade length bounds", 1000, 5000, 11000 - 120},
      {"now_frame bounds", 1000, 10949, 10950},
      {"start bounds", 50, 9000, 10000},
      {"now at head: nothing fades", 1000, 10999, 11000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ring_ = fresh_ring();
    writer_ = MicRingWriter{ring_.get(), 0};
    const auto first = ramp(size_t(c.first_count), 1.0f);
    const int64_t head = write(10000, first, 9000);
    ASSERT_EQ(head, 10000 + c.first_count);
    std::vector<float> before(first.size());
    uint32_t valid = vz_mic_read(ring_.get(), k48, 10000, before.data(), uint32_t(before.size()));
    ASSERT_GT(valid, 0u);
    // Undo the read's own tail fade: compare against the slots as written.
    for (int64_t k = 10000; k < head; ++k) before[k - 10000] = ring_->data[k & VZ_MIC_SLOT_MASK];

    const auto second = ramp(300, 3.0f);
    const int64_t p = head + 100;
    EXPECT_EQ(write(p, second, c.now), p + 300);
    EXPECT_EQ(ring_->generation, 1u);
    for (int64_t k = 10000; k < head; ++k) {
      const float slot = ring_->data[k & VZ_MIC_SLOT_MASK];
      const float want = k >= c.fade_from ? before[k - 10000] * (float(head - k) / 120.0f) : before[k - 10000];
      ASSERT_EQ(slot, want) << "frame " << k;
    }
    for (int64_t k = head; k < p; ++k) ASSERT_EQ(ring_->data[k & VZ_MIC_SLOT_MASK], 0.0f) << "frame " << k;
    for (int64_t d = 0; d < 300; ++d) {
      const float want = d < 120 ? second[d] * (float(d) / 120.0f) : second[d];
      ASSERT_EQ(ring_->data[(p + d) & VZ_MIC_SLOT_MASK], want) << "frame " << p + d;
    }
    // The gap reads as committed silence.
    std::vector<float> out(100);
    EXPECT_EQ(vz_mic_read(ring_.get(), k48, head, out.data(), 100), 100u);
    for (float v : out) EXPECT_EQ(v, 0.0f);
  }
}

TEST_F(RingTest, ZeroCountWriteFillsGapAndAdvancesHead) {
  write(1000, ramp(480, 1.0f), 900);
  EXPECT_EQ(vz_mic_write(&writer_, k48, 1600, nullptr, 0, 1000), 1600);
  EXPECT_EQ(ring_->head, 1600);
  EXPECT_EQ(ring_->data[1500], 0.0f);
}

TEST_F(RingTest, BlocksBelowOrOverlappingHead) {
  const auto first = ramp(480, 1.0f);
  write(1000, first, 900);
  const uint64_t stamp = ring_->last_commit;
  // Entirely below head: nothing stored, head returned.
  EXPECT_EQ(write(1000, ramp(480, 5.0f), 900), 1480);
  EXPECT_EQ(write(1100, ramp(100, 5.0f), 900), 1480);
  EXPECT_EQ(ring_->last_commit, stamp);
  EXPECT_EQ(ring_->data[1200], first[200]);
  // Overlapping: only the part from head on is written, at full level (no new fade-in).
  const auto over = ramp(200, 7.0f);
  EXPECT_EQ(write(1400, over, 900), 1600);
  EXPECT_EQ(ring_->data[1479], first[479]);
  EXPECT_EQ(ring_->data[1480], over[80]);
  EXPECT_EQ(ring_->data[1599], over[199]);
  EXPECT_EQ(ring_->generation, 1u);
}

TEST_F(RingTest, OverlongBlockKeepsItsLastWindow) {
  const auto block = ramp(size_t(kW) + 1, 1.0f);
  EXPECT_EQ(write(20000, block, 19000), 20000 + kW + 1);
  EXPECT_EQ(ring_->start, 20001);
  // The kept part begins with sample 1, faded in from 0.
  EXPECT_EQ(ring_->data[20001 & VZ_MIC_SLOT_MASK], 0.0f);
  EXPECT_EQ(ring_->data[(20001 + 120) & VZ_MIC_SLOT_MASK], block[121]);
  const int64_t last = 20000 + kW;
  EXPECT_EQ(ring_->data[last & VZ_MIC_SLOT_MASK], block[size_t(kW)]);
}

TEST_F(RingTest, ResetsStartANewGeneration) {
  struct Case {
    const char* name;
    int64_t pos;
    uint32_t count;
    uint32_t rate;
  };
  // The ring holds [100000, 100480) at 48 kHz when each row writes.
  const Case cases[] = {
      {"end before start", 90000, 480, k48},
      {"another rate", 100480, 480, k44},
      {"more than a window past head", 100480 + kW - 479, 480, k48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ring_ = fresh_ring();
    writer_ = MicRingWriter{ring_.get(), 0};
    write(100000, ramp(480, 1.0f), 99000);
    const auto block = ramp(c.count, 4.0f);
    EXPECT_EQ(write(c.pos, block, 99000, c.rate), c.pos + c.count);
    EXPECT_EQ(ring_->generation, 2u);
    EXPECT_EQ(ring_->start, c.pos);
    EXPECT_EQ(ring_->rate, c.rate);
    EXPECT_EQ(writer_.fade_origin, c.pos);
    EXPECT_EQ(ring_->data[c.pos & VZ_MIC_SLOT_MASK], 0.0f);
    const uint32_t fade = vz_mic_fade_frames(c.rate);
    EXPECT_EQ(ring_->data[(c.pos + fade) & VZ_MIC_SLOT_MASK], block[fade]);
  }
  // Just inside the window is still a gap, not a reset.
  ring_ = fresh_ring();
  writer_ = MicRingWriter{ring_.get(), 0};
  write(100000, ramp(480, 1.0f), 99000);
  write(100480 + kW - 480, ramp(480, 4.0f), 99000);
  EXPECT_EQ(ring_->generation, 1u);
}

TEST_F(RingTest, ReadsOutsideTheWindowAreSilence) {
  // Fill [0 + 50000, 50000 + 2W) so the window is full and slots have wrapped.
  int64_t head = 0;
  for (int64_t p = 50000; p < 50000 + 2 * kW; p += 480) head = write(p, ramp(480, 1.0f + float(p % 7)), p - 10);
  ASSERT_EQ(head, 50000 + 2 * kW + 480 - (2 * kW) % 480);
  struct Case {
    const char* name;
    int64_t pos;
    uint32_t count;
    uint32_t valid;
    int64_t first_valid;  // frame of the first valid output
  };
  const Case cases[] = {
      {"far below the window", head - kW - 1000, 500, 0, 0},
      {"straddles the window's low edge", head - kW - 100, 300, 200, head - kW},
      {"at head", head, 100, 0, 0},
      {"straddles head", head - 50, 100, 50, head - 50},
      {"below start", 40000, 1000, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t valid = 0;
    auto out = read(c.pos, c.count, &valid);
    EXPECT_EQ(valid, c.valid);
    for (int64_t k = c.pos; k < c.pos + c.count; ++k) {
      const bool inside = c.valid > 0 && k >= c.first_valid && k < c.first_valid + c.valid;
      if (!inside) {
        ASSERT_EQ(out[k - c.pos], 0.0f) << "frame " << k;
      } else if (k < head - 120) {
        ASSERT_EQ(out[k - c.pos], ring_->data[k & VZ_MIC_SLOT_MASK]) << "frame " << k;
      }
    }
  }
}

TEST_F(RingTest, TailFadesDownToOneFadeStep) {
  const auto block = ramp(960, 1.0f);
  const int64_t head = write(1000, block, 900);
  uint32_t valid = 0;
  auto out = read(head - 200, 300, &valid);
  EXPECT_EQ(valid, 200u);
  for (int64_t k = head - 200; k < head; ++k) {
    const float slot = block[k - 1000];
    const float want = k >= head - 120 ? slot * (float(head - k) / 120.0f) : slot;
    ASSERT_EQ(out[k - (head - 200)], want) << "frame " << k;
  }
  EXPECT_EQ(out[199], block[959] * (1.0f / 120.0f));
  EXPECT_EQ(out[200], 0.0f);
}

// The header is shared memory: a reserved end far below what a writer would store must not wrap
// around and hide the committed frames.
TEST_F(RingTest, ReservedEndFarBelowTheFramesLeavesThemReadable) {
  const auto block = ramp(960, 1.0f);
  const int64_t head = write(1000, block, 900);
  ring_->reserved = std::numeric_limits<int64_t>::min() + 960;
  uint32_t valid = 0;
  auto out = read(1000, 480, &valid);
  EXPECT_EQ(valid, 480u);
  EXPECT_EQ(out[300], block[300]);  // past the fade-in of the first block
  EXPECT_EQ(head, 1960);
}

TEST_F(RingTest, ReadAtAnotherRateIsSilence) {
  write(1000, ramp(4800, 1.0f), 900);
  uint32_t valid = 9;
  auto out = read(2000, 480, &valid, k44);
  EXPECT_EQ(valid, 0u);
  for (float v : out) EXPECT_EQ(v, 0.0f);
  out = read(2000, 480, &valid, 0);
  EXPECT_EQ(valid, 0u);
}

TEST(RingWriter, NothingIsWrittenWithoutAValidRingOrRate) {
  const auto block = ramp(10, 1.0f);
  MicRingWriter none{nullptr, 0};
  EXPECT_EQ(vz_mic_write(&none, k48, 0, block.data(), 10, 0), 0);
  EXPECT_EQ(vz_mic_write(nullptr, k48, 0, block.data(), 10, 0), 0);
  auto ring = fresh_ring();
  MicRingWriter writer{ring.get(), 0};
  EXPECT_EQ(vz_mic_write(&writer, 0, 0, block.data(), 10, 0), 0);
  ring->magic = 0;
  EXPECT_EQ(vz_mic_write(&writer, k48, 100, block.data(), 10, 0), 0);
  EXPECT_EQ(ring->head, 0);
  EXPECT_EQ(ring->generation, 0u);
}

// The reference keeps every frame at its absolute position in one flat array, so it has no slot
// arithmetic, no wrapping and no vectorised loops: the things the ring can get wrong.
class ModelRing {
 public:
  ModelRing() : frames_(size_t(1) << 22, 0.0f) {}

  int64_t write(uint32_t rate, int64_t pos, const float* s, uint32_t count, int64_t now) {
    if (rate == 0) return 0;
    const int64_t fade = vz_mic_fade_frames(rate);
    int64_t p = pos, n = count;
    if (n > kW) p = pos + (n - kW), n = kW;
    const int64_t end = p + n;
    int64_t first = p;
    bool reset = !(rate_ == rate && head_ > 0 && end >= start_);
    if (!reset) {
      if (p < head_) {
        if (head_ - p >= n) return head_;
        first = head_;
      } else if (p - head_ > kW - n) {
        reset = true;
      } else if (p > head_) {
        for (int64_t k = std::max({start_, now + 1, head_ - fade}); k < head_; ++k)
          at(k) = at(k) * (float(head_ - k) / float(fade));
        for (int64_t k = head_; k < p; ++k) at(k) = 0.0f;
        origin_ = p;
      }
    }
    if (reset) {
      ++generation_;
      rate_ = rate;
      start_ = p;
      origin_ = p;
    }
    for (int64_t k = first; k < end; ++k) {
      const int64_t d = k - origin_;
      at(k) = d < fade ? s[k - pos] * (float(d) / float(fade)) : s[k - pos];
    }
    head_ = end;
    return end;
  }

  uint32_t read(uint32_t rate, int64_t pos, float* out, uint32_t count) {
    std::fill(out, out + count, 0.0f);
    if (count == 0 || rate == 0 || rate != rate_ || head_ <= 0) return 0;
    const int64_t fade = vz_mic_fade_frames(rate);
    const int64_t lo = std::max({start_, pos, head_ - kW});
    const int64_t hi = std::min(pos + int64_t(count), head_);
    if (lo >= hi) return 0;
    for (int64_t k = lo; k < hi; ++k) {
      out[k - pos] = at(k);
      if (k >= head_ - fade) out[k - pos] *= float(head_ - k) / float(fade);
    }
    return uint32_t(hi - lo);
  }

  uint64_t generation() const { return generation_; }

 private:
  float& at(int64_t k) { return frames_.at(size_t(k)); }
  std::vector<float> frames_;
  uint32_t rate_ = 0;
  uint64_t generation_ = 0;
  int64_t start_ = 0, head_ = 0, origin_ = 0;
};

TEST(RingFuzz, AgreesWithReferenceModelBitForBit) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto ring = fresh_ring();
    MicRingWriter writer{ring.get(), 0};
    ModelRing model;
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    std::vector<float> block(20000), got(20000), want(20000);
    uint32_t rate = k48;
    int64_t cursor = 100000;  // where the "writer" currently is
    for (int step = 0; step < 3000 && cursor < (int64_t(1) << 22) - 40000; ++step) {
      const int kind = int(rng() % 100);
      int64_t pos = cursor;
      uint32_t count = 1 + rng() % 960;
      if (kind < 40) {
        // contiguous
      } else if (kind < 55) {
        pos = cursor + rng() % 2000;  // a gap
      } else if (kind < 65) {
        pos = cursor - int64_t(rng() % 1500);  // overlap or below
      } else if (kind < 68) {
        pos = cursor + kW + rng() % 5000;  // far ahead
      } else if (kind < 70) {
        pos = std::max<int64_t>(0, cursor - 30000);  // far behind
      } else if (kind < 72) {
        rate = rate == k48 ? k44 : k48;
      } else if (kind < 74) {
        count = uint32_t(kW) + rng() % 2000;
      } else if (kind < 76) {
        count = 0;
        pos = cursor + rng() % 500;
      } else {
        // a read
        const int64_t rpos = cursor - int64_t(rng() % 20000);
        const uint32_t rcount = 1 + rng() % 2048;
        const uint32_t rrate = rng() % 10 == 0 ? (rate == k48 ? k44 : k48) : rate;
        const uint32_t a = vz_mic_read(ring.get(), rrate, rpos, got.data(), rcount);
        const uint32_t b = model.read(rrate, rpos, want.data(), rcount);
        ASSERT_EQ(a, b) << "step " << step;
        ASSERT_EQ(std::memcmp(got.data(), want.data(), rcount * sizeof(float)), 0) << "step " << step;
        continue;
      }
      for (uint32_t i = 0; i < count; ++i) block[i] = sample(rng);
      const int64_t now = cursor - int64_t(rng() % 600);
      const int64_t a = vz_mic_write(&writer, rate, pos, block.data(), count, now);
      const int64_t b = model.write(rate, pos, block.data(), count, now);
      ASSERT_EQ(a, b) << "step " << step;
      ASSERT_EQ(ring->generation, model.generation()) << "step " << step;
      cursor = std::max<int64_t>(a, 1000);
    }
  }
}

}  // namespace
