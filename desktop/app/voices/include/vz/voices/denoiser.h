#pragma once
// The noise suppressor of the conversion thread, on SpeexDSP's preprocessor: 480-sample frames at
// 48 kHz in the 16-bit range, denoised in place, each with the probability that it holds voice.
// Its output lags its input by exactly one frame.
#include <memory>
#include <span>

namespace vz::voices {

class Denoiser {
 public:
  static constexpr std::size_t kFrame = 480;

  // Throws std::bad_alloc when the state cannot be made.
  Denoiser();
  ~Denoiser();
  Denoiser(Denoiser&&) noexcept;
  Denoiser& operator=(Denoiser&&) noexcept;

  // Denoises one frame (samples scaled to ±32768; clamped to the 16-bit range on the way in) and
  // returns its voice probability in 0..1.
  float process(std::span<float, kFrame> frame);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vz::voices
