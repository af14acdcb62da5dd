#pragma once
// The camera extension's state as its activation module reports it, with a message.
#include <cstdint>
#include <optional>

namespace vz::camext {

enum class CamExtStatus : std::int32_t {
  kEnabled = 0,        // activated and kEnabled
  kNeedsApproval = 1,  // the user must allow it first
  kAfterReboot = 2,    // the change completes after a restart
  kNotInstalled = 3,   // nothing kEnabled or pending (also a completed deactivation)
  kWrongLocation = 4,  // the program doesn't run from a place it may activate extensions from
  kFailed = 5,         // anything else; the message says what
};

// The status of a raw value; none outside 0..5.
std::optional<CamExtStatus> cam_ext_status(std::int32_t raw);

}  // namespace vz::camext
