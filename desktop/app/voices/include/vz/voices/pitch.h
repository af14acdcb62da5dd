#pragma once
// Pitch of the user's voice: the learned distribution behind the automatic shift, the shared report
// of it, the process-wide manual shift, and the pure steps of the pitch stage (salience decoding,
// mirror padding, the voicing test, the coarse code).
#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "vz/voices/errors.h"

namespace vz::voices {

// The pitch shift in semitones that the voice stage publishes (pitch control × 0.06) and every
// conversion step reads once.
extern std::atomic<float> VOICE_PITCH_SEMITONES;

// Shared between a model and its loader. Fields are written one by one after each step; a reader
// may see fields of two different steps.
struct PitchReport {
  std::atomic<uint64_t> count{0};
  std::atomic<float> median_hz{0.0f};
  std::atomic<int32_t> shift{0};
  std::atomic<bool> settled{false};
};

// The learned distribution of the user's pitch: bin k stands for 50 × 2^(k / 120) Hz.
struct PitchStats {
  static constexpr int kBins = 537;
  static constexpr int kSeedBin = 201;  // about 159.7 Hz

  std::array<double, kBins> hist{};
  double total = 0.0;
  double inc = 1.0;
  double growth = 1.0001155312033088;  // 2^(1/6000): a 6000-frame-old observation weighs half
  uint64_t count = 0;
  uint64_t last_change = 0;
  float target_hz = 0.0f;
  int32_t shift = 0;  // -24..24
  bool has_prior = false;

  // A prior outside 50..1100 Hz counts as absent (seed bin 201 with weight 30, else the prior's
  // bin with 400).
  static PitchStats create(bool has_prior, float target_hz, float prior_hz);
  float median() const;
  // Learns from the frames' pitch (Hz; only 50..1100 counts) and moves `shift` toward the target.
  void learn(std::span<const float> f0);
  // Publishes count, median, shift and whether the shift has settled.
  void publish(PitchReport& report) const;
};

// The bin of a pitch in Hz (50 Hz is bin 0), clamped to the table.
int pitch_bin(float hz);

// rmvpe's salience rows (360 per frame, frames × 360 values at least) to pitch in Hz; a frame whose
// largest value is 0.03 or less is 0 Hz.
void decode_salience(std::span<const float> salience, std::size_t frames, std::vector<float>& f0);

// Pads each of `rows` rows of `t` values to `tp` values by mirroring without repeating the last one.
void mirror_pad(std::span<const float> mel, std::size_t rows, std::size_t t, std::size_t tp, std::vector<float>& out);

// The rmvpe pad length of t frames: 32 for 0, else ((t − 1) rounded down to 32) + 32.
std::size_t mel_pad_length(std::size_t t);

// Sets unvoiced the frames of `f0` whose periodicity in the 16 kHz `window` stays below `threshold`;
// frame t is centred at (window length − pitch_len) + 240 + 160 t. Does nothing when the threshold is
// 0 or less.
void voicing_test(std::span<const float> window, std::size_t pitch_len, float threshold, std::span<float> f0);

// The prior encoder's pitch code 1..255 (halves round to even).
int64_t coarse_code(float hz, float f0_min, float f0_max);

}  // namespace vz::voices
