#pragma once
// The track stage, run by track_stage_loop on the thread "vz-track". Per camera frame: the
// face tracker on the stage's own thread and, beside it, the head detector on the stage's
// "vz-head" helper; then the smoothed head position, the head's presence and, while a face hook is
// installed, the coach sample handed to it. In: a frame of the ring and its number. Out: the
// TrackedFrame to publish.
//
// The stage uses the detector and the tracker it is lent, and reads only its inputs of the engine.
// One thread calls process(), one frame at a time.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vz/core/poison_lock.h"
#include "vz/engine/stages.h"

#include "side_helper.h"

namespace vz::engine {

// What the stage reads, lent for its life.
struct TrackInputs {
  HeadDetector& head;
  FaceTracker& tracker;
  Instant started;                   // the engine's: frame times count from it
  const std::atomic<bool>& enabled;  // tracking is on
  core::Poisonable<std::shared_ptr<const std::function<void(const CoachSample&)>>>& face_hook;  // once per frame
  StudentSize& size;  // the students' input size, for the sample
};

// The stage's inputs of the engine, with the detector, the tracker and the size it is lent.
TrackInputs track_inputs(Engine& engine, HeadDetector& head, FaceTracker& tracker, StudentSize& size);

class TrackStage {
 public:
  // Opens the stage: starts its "vz-head" helper (std::system_error when the system can't).
  explicit TrackStage(TrackInputs inputs);

  // One frame. With tracking off, the head state starts over and the frame passes untracked. Fails
  // with the head detector's error, else the tracker's.
  [[nodiscard]] std::expected<TrackedFrame, std::string> process(const RingEntry& entry, uint64_t number);

 private:
  struct State {
    HeadSmoother smoother;
    std::optional<HeadSmoother::Output> previous;
    HeadPresence head;
  };

  TrackInputs in_;
  State state_;
  int64_t last_time_ = -1;                                       // the tracker's clock, kept also while tracking is off
  SideHelper<const Frame*, Result<HeadDetection>> head_helper_;  // last: starts once the rest exists
};

}  // namespace vz::engine
