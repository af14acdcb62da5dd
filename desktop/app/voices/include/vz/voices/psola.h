#pragma once
// The effects chain's pitch shifter: pitch-synchronous overlap-add. Pitch marks are placed on the
// peaks of each period found by a difference-function pitch search on a signal decimated to about
// 12 kHz every 5 ms; Hann grains two periods long are laid out at the period divided by the shift
// ratio. The dry signal is always delayed by latency() samples, so switching the shifter on or off
// never moves the voice in time; the wet signal fades in over it 10 ms after latency() + the longest
// period. Buffers are allocated once; one thread.
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace vz::voices {

class Psola {
 public:
  explicit Psola(uint32_t rate);

  // The block in place, shifted by `semitones` (0: the shifter winds down and goes idle).
  void process(std::span<float> block, float semitones);
  uint32_t latency() const { return latency_; }   // L
  uint32_t longest_period() const { return m_; }  // m
  bool active() const { return active_; }

 private:
  struct TrackEntry {
    uint64_t position;
    uint64_t period;  // 0: unvoiced
  };
  struct Mark {
    uint64_t position;
    uint64_t period;
    bool voiced;
  };
  void activate();
  uint64_t analyse();
  void place_marks();
  void synthesise();

  uint32_t hop_ = 0, m_ = 0, o_ = 0, n_ = 0, k_ = 0, latency_ = 0;
  std::vector<float> input_, sum_, weight_;
  uint64_t mask_ = 0;
  std::vector<float> decimated_;
  uint64_t decimated_mask_ = 0;
  std::vector<float> frame_, diff_;
  std::deque<TrackEntry> track_;
  std::deque<Mark> marks_;
  bool has_last_mark_ = false;
  uint64_t last_mark_ = 0;
  uint64_t write_ = 0;
  uint64_t decimated_count_ = 0;
  uint32_t acc_count_ = 0;
  float acc_sum_ = 0.0f;
  uint64_t next_mark_ = 0, next_synthesis_ = 0, countdown_ = 0;
  float smoothed_ = 0.0f, mix_ = 0.0f, mix_coef_ = 0.0f, pitch_coef_ = 0.0f;
  bool active_ = false;
};

// Smoothing coefficient for time constant `seconds` at `rate`: 1 - exp(-1 / (seconds * rate)).
float smoothing_coefficient(double seconds, uint32_t rate);

}  // namespace vz::voices
