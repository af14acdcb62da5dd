#pragma once
// The voice effects chain for one sample rate: the pitch shifter, the formant shifter and the tone
// stage (rumble filter, hum notches, de-esser, plosive suppressor, noise gate, seven-band equaliser,
// evenness, output level, peak limiter), in that order, on blocks of mono f32 samples in place.
// Built with the shifter (the voice stage; the coach's takes when pitch or resonance is set) the
// chain delays everything by latency_samples(), whether the shifters are active or not; without it,
// it adds no delay. With every control 0 and the shifters idle the tone stage passes the samples
// untouched. One thread; everything is allocated at construction.
#include <cstdint>
#include <memory>
#include <span>

#include "vz/voices/voice_controls.h"

namespace vz::voices {

enum class Shifter : bool { kWithout, kWith };

class VoiceFx {
 public:
  VoiceFx(uint32_t rate, Shifter shifter);
  ~VoiceFx();
  VoiceFx(VoiceFx&&) noexcept;
  VoiceFx& operator=(VoiceFx&&) noexcept;

  // Any length, 0 included. Non-finite input samples count as 0.
  void process(const VoiceControls& controls, std::span<float> block);
  // The pitch shifter's latency plus the formant shifter's; 0 without the shifter.
  uint32_t latency_samples() const;
  uint32_t rate() const { return rate_; }
  bool has_shifter() const;

 private:
  struct Shifters;
  struct Tone;
  uint32_t rate_ = 0;
  std::unique_ptr<Shifters> shifters_;
  std::unique_ptr<Tone> tone_;
};

}  // namespace vz::voices
