#pragma once
// Every wait of the camera side in one place, so tests can shorten them.
#include <chrono>

namespace vz::engine {

struct EngineWaits {
  std::chrono::milliseconds permission{300'000};  // the user's answer to the camera permission
  std::chrono::milliseconds first_frame{5'000};   // a newly opened camera's first frame
  std::chrono::milliseconds stall{3'000};         // no frame for this long ends the run
  std::chrono::milliseconds retry{3'000};         // after a failure
  std::chrono::milliseconds paused{500};          // nobody needs frames
  std::chrono::milliseconds vcam_retry{3'000};    // silent lookups of a missing virtual camera
  // The feeder asks for a missing sink again: a camera that starts while the engine runs gets the
  // picture well within the 2 s a call program may take to show it.
  std::chrono::milliseconds vcam_reconnect{500};
  std::chrono::milliseconds poll{10'000};        // virtual camera in-use poll
  std::chrono::milliseconds poll_unsure{1'000};  // after one "not in use" answer
  std::chrono::milliseconds poll_answer{1'000};  // how long a poll waits for the feeder
  std::chrono::milliseconds probe{10'000};       // ffprobe on a video file
};

}  // namespace vz::engine
