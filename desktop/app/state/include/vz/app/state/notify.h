#pragma once
// The desktop notification, as the look and hair jobs tell the user that a new model is live.
#include <string>

namespace vz::app {

// Tells the user with a desktop notification; returns once the notifier has started (or failed
// to start, which is dropped silently). Any thread, no lock held.
void notify_desktop(const std::string& title, const std::string& body);

}  // namespace vz::app
