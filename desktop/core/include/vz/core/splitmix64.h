#pragma once
// SplitMix64: a 64-bit state advanced by the golden-ratio increment, each draw mixed by two
// multiply-xorshift steps and a final xorshift. Small, fast, and the same sequence everywhere,
// which is what reproducible picks and training runs need. All arithmetic wraps modulo 2^64.
#include <cstdint>

namespace vz::core {

class SplitMix64 {
 public:
  static constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;

  // The generator whose state is exactly `state` (its first draw mixes state + kGolden).
  explicit constexpr SplitMix64(std::uint64_t state = 0) : state_(state) {}
  // The generator of a seed value: state (seed XOR kGolden) + kGolden.
  static constexpr SplitMix64 seeded(std::uint64_t seed) { return SplitMix64((seed ^ kGolden) + kGolden); }

  // One raw draw.
  constexpr std::uint64_t next() {
    state_ += kGolden;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // An index below n (n > 0): the draw's top 53 bits modulo n.
  constexpr std::uint64_t index_below(std::uint64_t n) { return (next() >> 11) % n; }
  // A float in [0, 1) from the draw's top 24 bits.
  constexpr float unit_f32() { return static_cast<float>(next() >> 40) * 0x1.0p-24f; }
  // A double in [0, 1) from the draw's top 53 bits.
  constexpr double unit_f64() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

  constexpr std::uint64_t state() const { return state_; }

 private:
  std::uint64_t state_;
};

}  // namespace vz::core
