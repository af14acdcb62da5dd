// The virtual microphone's log: the system log, each message begun with "driver: ". Replaceable
// per object so tests can read what would be logged.
#pragma once

#include <syslog.h>

#include <functional>
#include <string_view>

namespace vz::mic {

// level is a syslog level (LOG_ERR, LOG_NOTICE).
using DriverLog = std::function<void(int level, std::string_view text)>;

// Writes to the system log under the host process's own identity (the device runs inside another
// program, whose log settings are not ours to change).
void system_driver_log(int level, std::string_view text) noexcept;

}  // namespace vz::mic
