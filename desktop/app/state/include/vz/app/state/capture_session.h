#pragma once
// The end of a capture session (the guided recording while it records), whoever ends it: the
// stop command, or the call tick when the recorder stopped by itself. The caller holds
// capture_lock().
#include <expected>
#include <string>

#include "vz/app/state/call_services.h"

namespace vz::app {

// How the session came to an end: the user stopped it, or the recorder stopped by itself (its
// time limit, a recorder error, the camera gone, a full disk), in which case what was recorded
// is kept as a cut take.
enum class CaptureEnd { kStopped, kRecorderStopped };

// Silences the cue, drops an open eye take and the pending shot result, tells the recorder how
// the session ended, rewrites the guided recording's state and pushes it; a finished first-time
// session with a running uploader is handed to send_call_recording. The pushed state, or the
// poisoned-lock or push error text.
std::expected<StateSnapshot, std::string> end_capture_session(const AppPtr& app,
                                                              CallServices& services = call_services(),
                                                              CaptureEnd how = CaptureEnd::kStopped);

}  // namespace vz::app
