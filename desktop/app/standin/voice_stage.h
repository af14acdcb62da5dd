#pragma once
// The voice stage as the push step drives it: which voice to load and the live effect values.
// LiveVoicePort (voice_port.h) is the product's; the recording one below, for tests, only keeps what
// it was given.
#include <mutex>
#include <optional>
#include <vector>

#include "vz/app/voices.h"
#include "vz/voices/wanted_voice.h"

namespace vz::app {

class VoiceStage {
 public:
  virtual ~VoiceStage() = default;
  // Asks for `voice` (none: no conversion) to be loaded; returns at once.
  virtual void load_voice(const std::optional<voices::WantedVoice>& voice) = 0;
  // The chosen voice's "voice." values for the audio path.
  virtual void apply_voice_fx(const Sliders& values) = 0;
};

class RecordingVoiceStage final : public VoiceStage {
 public:
  void load_voice(const std::optional<voices::WantedVoice>& voice) override {
    std::lock_guard lock(mutex_);
    loads_.push_back(voice);
  }
  void apply_voice_fx(const Sliders& values) override {
    std::lock_guard lock(mutex_);
    fx_ = values;
  }
  std::vector<std::optional<voices::WantedVoice>> loads() const {
    std::lock_guard lock(mutex_);
    return loads_;
  }
  Sliders fx() const {
    std::lock_guard lock(mutex_);
    return fx_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::optional<voices::WantedVoice>> loads_;
  Sliders fx_;
};

}  // namespace vz::app
