#pragma once
// The pieces of a conversion step that are plain arithmetic: the model's noise generator, the
// harmonic source that excites the decoder, the decoder's output resampler to 48 kHz, and the
// tensor wrapper that checks a buffer against its shape.
#include <cstdint>
#include <span>
#include <vector>

#include "vz/voices/errors.h"

namespace vz::voices {

struct RvcConfig;

// xorshift64* with a Box-Muller pair; persists across steps.
class NoiseGenerator {
 public:
  static constexpr uint64_t kSeed = 0x0884766A0C64F2C3ull;
  float gaussian();

 private:
  uint64_t state_ = kSeed;
  float cached_ = 0.0f;
  bool has_cached_ = false;
};

// `upp` samples per frame pitch (Hz): a sine at the pitch plus noise for voiced frames, noise of
// sine_amp / 3 for unvoiced ones, through tanh(source_b + source_w × ·). Replaces `out`.
void harmonic_source(std::span<const float> frame_hz, const RvcConfig& config, NoiseGenerator& noise,
                     std::vector<float>& out);

// Brings the decoder's output from the voice's rate to 48 kHz: a 64-tap Kaiser-windowed sinc with
// L = 48000 / g phases, M = rate / g input steps per L outputs (g = gcd).
class OutputResampler {
 public:
  static constexpr int kTaps = 64;
  explicit OutputResampler(uint32_t rate);
  uint32_t up() const { return up_; }
  uint32_t down() const { return down_; }
  std::span<const float> table() const { return table_; }

 private:
  friend std::span<const float> resample_to_48k(OutputResampler&, std::span<const float>, std::size_t);
  uint32_t up_ = 1;
  uint32_t down_ = 1;
  std::vector<float> table_;  // up_ rows of kTaps
  std::vector<float> padded_;
  std::vector<float> out_;
};

// `count` samples at 48 kHz from `in` (at least 33 samples, in.size() × L ≥ count × M), each within
// −1..1. The result lives in the resampler until its next call.
std::span<const float> resample_to_48k(OutputResampler& resampler, std::span<const float> in, std::size_t count);

// Checks that `data` holds exactly d0 × d1 × d2 values, else "Cannot create a tensor from raw data;
// shape [d0, d1, d2] (n elements) is different from the length of the data provided (m elements)".
[[nodiscard]] Result<std::vector<int64_t>> tensor3(std::span<const float> data, int64_t d0, int64_t d1, int64_t d2);

}  // namespace vz::voices
