#pragma once
// A streaming mono resampler: a polyphase windowed-sinc interpolator with 32 taps and 256 fractional
// phases (257 rows, linear interpolation between neighbouring rows). It keeps its history between
// calls, so consecutive blocks join without seams, and the step may change from call to call (to
// follow clock drift) without rebuilding the table.
//
//   Resampler r(48000, 16000);
//   r.push(block);
//   r.process(out, 3.0);  // appends what the buffered input allows; later calls produce the rest
#include <cstdint>
#include <span>
#include <vector>

namespace vz::engine {

class Resampler {
 public:
  static constexpr int kTaps = 32;
  static constexpr int kPhases = 256;

  // The cutoff is 0.95 π of the input rate when upsampling, 0.95 π × to/from when downsampling.
  Resampler(uint32_t from_rate, uint32_t to_rate);

  // Appends input samples.
  void push(std::span<const float> samples);

  // Appends to `out` every output sample whose 16 later input samples have arrived, `step` input
  // samples apart, then drops the input no longer needed. Does not clear `out`.
  void process(std::vector<float>& out, double step);

  // The absolute input position of the next output sample and the number of input samples pushed
  // so far: a caller placing output in time finds the first new output's input frame from them.
  double position() const { return position_; }
  int64_t received() const { return total_; }

  // The filter table: (kPhases + 1) rows of kTaps coefficients, row-major.
  std::span<const float> table() const { return table_; }

 private:
  std::vector<float> table_;
  std::vector<float> input_;  // not yet consumed, oldest first
  int64_t base_ = -16;        // absolute index of the buffer's first sample
  int64_t total_ = 0;         // absolute index just past the newest sample
  double position_ = 0.0;     // absolute input position of the next output sample
};

}  // namespace vz::engine
