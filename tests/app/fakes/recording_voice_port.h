#pragma once
// A voice port for tests: it only keeps what the push step gave it.
#include <mutex>
#include <optional>
#include <vector>

#include "vz/app/state/voice_port.h"

namespace vz::app {

class RecordingVoicePort final : public VoicePort {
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
