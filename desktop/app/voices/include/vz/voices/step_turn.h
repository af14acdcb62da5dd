#pragma once
// Conversion steps of the running voices go side by side (each holds the turn shared); a fit's
// steps take it alone, so a voice fitted during a call is timed as it would be with nothing else
// converting, and the running voice never competes with the fit for the processor.
#include <shared_mutex>

namespace vz::voices {

std::shared_mutex& voice_step_turn();

}  // namespace vz::voices
