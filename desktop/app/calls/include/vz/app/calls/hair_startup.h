#pragma once
// The hair model's start of a run, on the call watcher's thread before its first tick.
#include <memory>

#include "vz/app/state/call_services.h"
#include "vz/app/state/hair_send_start.h"

namespace vz::app {

struct CallTrackingState;

// Runs once on the watcher thread before its first tick: starts loading the hair model, settles a
// guided recording the previous run left open, sends or discards first-time recordings still on
// disk, and starts one hair job check.
void hair_startup(const AppPtr& app, CallTrackingState& tracking, CallServices& services = call_services());

}  // namespace vz::app
