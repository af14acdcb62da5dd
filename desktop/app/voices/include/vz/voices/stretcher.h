#pragma once
// The formant shifter of the effects chain: a Hann-windowed short-time Fourier transform whose every
// frame is reshaped by the ratio of its cepstral envelope, warped in frequency by 2^(s/12), to the
// envelope itself (the lifter follows the frame's period when it has one), then resynthesised by normalised
// overlap-add. Harmonics stay where they are, the resonances move. It delays its input by a fixed input_latency() +
// output_latency() samples, takes any number of samples per call and returns as many. Transposition is not offered (the
// chain's pitch shifter does that): only 0 semitones is accepted. One thread; allocation only at creation.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vz::voices {

class Stretcher {
 public:
  // `block` is the analysis window (fs/40 in the chain), `interval` the hop (fs/160). Only one
  // channel is supported. An odd block is zero-padded to an even transform size.
  Stretcher(uint32_t channels, uint32_t block, uint32_t interval);
  ~Stretcher();
  Stretcher(const Stretcher&) = delete;
  Stretcher& operator=(const Stretcher&) = delete;

  uint32_t input_latency() const;
  uint32_t output_latency() const;
  // Back to silence, as after creation (the shifts are kept).
  void reset();
  // Only 0 is valid; the tonality limit (a fraction of the sample rate) is kept but has no use here.
  void set_transpose_semitones(float semitones, float tonality_limit);
  void set_formant_semitones(float semitones, bool compensate_pitch);
  float formant_semitones() const { return formant_; }
  // Processes `in` into `out`, which has the same length.
  void process(std::span<const float> in, std::span<float> out);

 private:
  void run_frame();

  struct Fft;  // the kissfft plans
  std::unique_ptr<Fft> fft_;
  uint32_t window_ = 0;  // W
  uint32_t hop_ = 0;     // H
  uint32_t size_ = 0;    // transform size, W or W + 1
  uint32_t lifter_ = 0;  // cepstral bins kept in an unvoiced frame
  uint32_t shortest_period_ = 0, longest_period_ = 0;
  std::vector<float> hann_, norm_;
  std::vector<float> input_;  // the last W input samples, oldest first (circular)
  uint32_t input_pos_ = 0;    // where the next input sample goes
  uint32_t fill_ = 0;         // input samples since the last frame
  std::vector<float> acc_;    // overlap-add accumulator of W samples, oldest first
  std::vector<float> ready_;  // finished samples (circular FIFO of W)
  uint32_t ready_read_ = 0, ready_count_ = 0;
  std::vector<float> frame_, envelope_, gains_, cepstrum_;
  std::vector<float> spectrum_;  // interleaved complex bins (size_/2 + 1)
  float formant_ = 0.0f;
  float tonality_limit_ = 0.0f;
  bool compensate_pitch_ = true;
};

}  // namespace vz::voices
