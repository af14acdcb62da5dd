#pragma once
// The hair model's start of a run and the start of the hair recording's upload.
#include <atomic>
#include <memory>

#include "vz/app/calls/call_services.h"

namespace vz::app {

struct CallTrackingState;

// Runs once on the watcher thread before its first tick: starts loading the hair model, settles a
// guided recording the previous run left open, sends or discards first-time recordings still on
// disk, and starts one hair job check.
void hair_startup(const AppPtr& app, CallTrackingState& tracking, CallServices& services = call_services());

// Marks the hair step as uploading and starts the send thread, unless a send still runs (the
// state is changed either way).
void send_call_recording(const AppPtr& app, CallServices& services = call_services());

// Set while a hair send thread runs; one in the whole process.
std::atomic<bool>& hair_send_running();

}  // namespace vz::app
