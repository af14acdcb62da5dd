#pragma once
// Sending a finished first recording belongs to the call handling; until it is wired here the
// capture's end only notes that it would send.
#include <memory>

namespace vz::app {

struct App;

void send_finished_recording(const std::shared_ptr<App>& app);

}  // namespace vz::app
