#pragma once
// The backend's recorder messages in the recorder's own forms: the one place where they are
// mapped. Every send waits for room in the command channel; a recorder that is gone drops them.
//
//   start in a mode, with a reply   -> SetModeMsg (the reply awaited up to `wait`)
//   the shot record                 -> SegmentBeginMsg (name, instruction, cues, metadata as extra)
//   shot active (a flag)            -> SegmentEndMsg (keep = the flag)
//   shot mark                       -> CutMsg
//   shot look (a map, two values)   -> SetLookMsg (the map; the recorder keeps no two values)
//   microphone name                 -> nothing: the microphone feed's description names the device
#include <chrono>
#include <cstdint>
#include <string>

#include "vz/collect/recorder/recorder.h"
#include "vz/core/json.h"

namespace vz::backend {

// True when the recorder confirmed within `wait`.
bool send_recorder_start(collect::Recorder& recorder, collect::RecordingMode mode, std::chrono::milliseconds wait);
void send_recorder_shot(collect::Recorder& recorder, std::string name, std::string text, core::Json meta,
                        core::Json cues);
void send_recorder_shot_active(collect::Recorder& recorder, bool on);
void send_recorder_shot_mark(collect::Recorder& recorder);
void send_recorder_shot_look(collect::Recorder& recorder, core::Json look);

}  // namespace vz::backend
