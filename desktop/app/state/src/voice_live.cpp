#include "vz/app/state/voice_live.h"

#include <cmath>

namespace vz::app {

VoiceLive voice_live_requested(const std::optional<voices::WantedVoice>& voice) {
  if (!voice) return {};
  return VoiceLive{.id = voice->id, .state = VoiceLiveState::kLoading};
}

bool apply_voice_outcome(VoiceLive& live, const voices::VoiceOutcome& outcome) {
  // A voice loaded again (with its content encoder's 8-bit copy) tells its new figures too.
  if (live.state == VoiceLiveState::kOff || live.id != outcome.voice_id) return false;
  switch (outcome.state) {
    case voices::VoiceLoadState::kOn: live.state = VoiceLiveState::kOn; break;
    case voices::VoiceLoadState::kTooSlow: live.state = VoiceLiveState::kTooSlow; break;
    case voices::VoiceLoadState::kFailed: live.state = VoiceLiveState::kFailed; break;
  }
  if (outcome.fit) {
    live.block_ms = outcome.fit->options.block_ms;
    live.context_ms = outcome.fit->options.extra_ms;
    live.latency_ms = std::round(outcome.fit->latency_ms);
    live.step_ms = std::round(outcome.fit->step_ms);
  }
  return true;
}

const char* voice_live_word(VoiceLiveState state) {
  switch (state) {
    case VoiceLiveState::kOff: return "off";
    case VoiceLiveState::kLoading: return "loading";
    case VoiceLiveState::kOn: return "on";
    case VoiceLiveState::kTooSlow: return "tooSlow";
    case VoiceLiveState::kFailed: return "failed";
  }
  return "off";
}

void write_voice_live(vz::core::JsonStream& out, const VoiceLive& live) {
  out.begin_object();
  out.key("id").value(live.id);
  out.key("state").value(voice_live_word(live.state));
  out.key("blockMs").value(live.block_ms);
  out.key("contextMs").value(live.context_ms);
  out.key("latencyMs").value(live.latency_ms);
  out.key("stepMs").value(live.step_ms);
  out.end_object();
}

}  // namespace vz::app
