#pragma once
// A voice stage for the feed's tests: leaves the voice as it is and reports a latency the test sets.
#include <cstdint>
#include <span>

#include "vz/voices/voice_stage.h"

namespace vz::voices {

// Leaves the voice as it is, reporting a latency the caller sets (0 by default).
class IdentityStage final : public VoiceStage {
 public:
  void process(uint32_t, std::span<float>) override {}
  StageLatency latency_ms() const override { return {latency_ms_, 0}; }
  void reset() override { ++resets_; }
  bool delays_picture() const override { return true; }

  void set_latency_ms(double ms) { latency_ms_ = ms; }
  uint64_t resets() const { return resets_; }

 private:
  double latency_ms_ = 0;
  uint64_t resets_ = 0;
};

}  // namespace vz::voices
