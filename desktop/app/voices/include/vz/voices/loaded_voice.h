#pragma once
// Where the voice loader publishes a loaded voice for the feed's voice stage: the newest stream
// waiting to be adopted, the loaded voice's pitch report and conversion counters, and the
// generation, raised on every load request and on every publication. The generation is read and
// written only under the mutex; the voice stage only ever tries the mutex.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "vz/voices/conversion_stream.h"
#include "vz/voices/pitch.h"
#include "vz/voices/voice_fit.h"

namespace vz::voices {

struct VoiceTuning {
  std::string voice_id;
  std::shared_ptr<PitchReport> report;
};

struct LoadedVoiceSlot {
  std::mutex mutex;
  std::optional<ConversionStream> stream;
  std::optional<VoiceTuning> tuning;    // only for a model that learns the user's pitch
  std::shared_ptr<VoiceStats> stats;    // the loaded voice's conversion counters
  std::optional<VoiceOutcome> outcome;  // what became of the newest request, once it is known
  uint64_t generation = 0;
  // For a voice on: fits it again in the background for a reason, as of a generation (set by the
  // load that published it); `refitting` while such a fit runs.
  std::function<void(RefitReason, uint64_t)> refit;
  bool refitting = false;
};

// The process's slot (LOADED_VOICE_SLOT with LOADED_VOICE_GENERATION).
LoadedVoiceSlot& loaded_voice_slot();

}  // namespace vz::voices
