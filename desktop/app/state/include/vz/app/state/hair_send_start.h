#pragma once
// The start of the hair recording's upload, which the guided recording, the hair commands and the
// call tick all ask for.
#include <atomic>
#include <memory>

#include "vz/app/state/call_services.h"

namespace vz::app {

// Marks the hair step as uploading and starts the send thread, unless a send still runs (the
// state is changed either way).
void send_call_recording(const AppPtr& app, CallServices& services = call_services());

// Set while a hair send thread runs; one in the whole process.
std::atomic<bool>& hair_send_running();

}  // namespace vz::app
