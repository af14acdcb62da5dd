#pragma once
// The engine's frame listener: every camera frame, before any look is applied, goes (1) to the
// recorder while it takes frames, (2) to a waiting snapshot request, (3) to the eye-take video hook.
#include <memory>
#include <mutex>

#include "vz/backend/snapshot_slot.h"
#include "vz/collect/recorder/recorder.h"
#include "vz/engine/engine.h"

namespace vz::backend {

// The eye-take video hook; empty until the eye-take recording installs one.
struct EyeTakeHookSlot {
  std::mutex mutex;
  std::shared_ptr<const engine::FrameHook> hook;
};

struct FrameListenerParts {
  std::shared_ptr<collect::Recorder> recorder;  // none: nothing is recorded
  std::shared_ptr<SnapshotSlot> snapshots;
  std::shared_ptr<EyeTakeHookSlot> eye_take;
};

engine::FrameListener make_frame_listener(FrameListenerParts parts);

}  // namespace vz::backend
