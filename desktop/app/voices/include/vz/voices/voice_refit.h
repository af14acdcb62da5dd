#pragma once
// Whether the running voice's fit still suits the machine: its conversion thread's own steps, set
// against the steps the fit measured, show that its rung no longer keeps up (a machine that got
// busy) or that a rung of lower latency now would (one that got quiet). The voice is then fitted
// again, in the background, and the stage hands over to the new stream without a gap.
#include <cstddef>
#include <span>

#include "vz/voices/loaded_voice.h"

namespace vz::voices {

// The newest steps of the running conversion a judgement reads, once it has made this many more:
// its first steps overlap the hand-over, when the voice before it still converts.
inline constexpr std::size_t kRefitSteps = 20;
inline constexpr std::size_t kRefitSettleSteps = 10;
// A rung of lower latency is taken again only when its step, scaled as the running one scaled,
// would take at most this share of its block: well inside the fit's own share, so that a fit made
// again is not undone by the next judgement.
inline constexpr double kRefitShare = 0.5;

// The judgement for a fit from its conversion's recent step times (oldest first), timed as the
// fit timed its own: the model's part of each step.
RefitReason refit_reason(const VoiceFit& fit, std::span<const float> recent_ms);

// Starts a new fit of the voice in `slot` when its steps call for one and none runs yet; true when
// one started. Called now and then while the feed runs (the feed's worker does, four times a
// second).
bool refit_voice_if_due(LoadedVoiceSlot& slot = loaded_voice_slot());

}  // namespace vz::voices
