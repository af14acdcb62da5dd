#pragma once
// What the user's microphone carries now, as the page shows it beside the voice picker: no
// conversion, the wanted voice loading (and being fitted to this computer), converted with the
// options the fit chose, or going through unconverted because no option kept up or the voice didn't
// load. The push step sets it when it asks for a load; the load's outcome finishes it.
#include <cstdint>
#include <optional>
#include <string>

#include "vz/core/json.h"
#include "vz/voices/voice_fit.h"
#include "vz/voices/wanted_voice.h"

namespace vz::app {

enum class VoiceLiveState : std::uint8_t { kOff, kLoading, kOn, kTooSlow, kFailed };

struct VoiceLive {
  std::string id;  // the voice asked for; empty when off
  VoiceLiveState state = VoiceLiveState::kOff;
  std::uint32_t block_ms = 0;  // on or too_slow: the options chosen or the last tried
  std::uint32_t context_ms = 0;
  double latency_ms = 0;
  double step_ms = 0;
  bool operator==(const VoiceLive&) const = default;
};

// The state right after a load request for `voice` (none: off).
VoiceLive voice_live_requested(const std::optional<voices::WantedVoice>& voice);

// Takes a load's outcome when it is about the voice still asked for; false otherwise.
bool apply_voice_outcome(VoiceLive& live, const voices::VoiceOutcome& outcome);

const char* voice_live_word(VoiceLiveState state);

// The snapshot's "voiceLive": {"id", "state", "blockMs", "contextMs", "latencyMs", "stepMs"}.
void write_voice_live(vz::core::JsonStream& out, const VoiceLive& live);

}  // namespace vz::app
