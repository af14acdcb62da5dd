#pragma once
// What the UI shows about the camera.
#include <string>

namespace vz::engine {

struct CameraStatus {
  enum class Kind {
    kStarting,  // before the camera thread's first report
    kRunning,
    kPaused,  // nobody needs frames
    kNone,    // no camera, or it went away
    kDenied,  // no camera permission
    kBusy,    // suspended, used by another program, or interrupted
    kFailed,  // `message` says why
  };
  Kind kind = Kind::kStarting;
  std::string message;

  static CameraStatus failed(std::string message) { return {Kind::kFailed, std::move(message)}; }
  bool operator==(const CameraStatus&) const = default;
};

}  // namespace vz::engine
