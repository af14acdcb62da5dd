#pragma once
// The engine's face hook: each tracking result goes, in this order, (1) as the face box with its
// time into the recorder's shared record, (2) as a track row to the recorder while it records
// frames, (3) to the open eye take, (4) into the latest-landmarks slot when there are landmarks,
// (5) as a frame report to the further observer. Each destination's lock is taken alone.
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "vz/backend/backend.h"
#include "vz/collect/recorder/recorder.h"
#include "vz/core/poison_lock.h"
#include "vz/engine/engine.h"

namespace vz::backend {

class EyeTakes;

// The newest tracked face, written through the engine's face hook.
struct LatestFace {
  std::chrono::steady_clock::time_point at{};
  std::vector<std::array<float, 2>> points;
};

struct FaceObserverParts {
  std::shared_ptr<collect::Recorder> recorder;  // none: steps 1 and 2 are skipped
  std::shared_ptr<EyeTakes> eye_takes;          // none: step 3 is skipped
  std::shared_ptr<core::Poisonable<std::optional<LatestFace>>> latest;
  std::shared_ptr<const FrameSink> sink;  // none: step 5 is skipped
};

// The four box values (x0, y0, x1, y1) summed over `count` detections, as fractions of the frame:
// each divided by the count (below 1 counts as 1) and clamped to 0..1.
std::array<float, 4> averaged_box(const std::array<float, 4>& sums, float count);

using FaceObserver = std::function<void(const engine::CoachSample&)>;
FaceObserver make_face_observer(FaceObserverParts parts);

}  // namespace vz::backend
