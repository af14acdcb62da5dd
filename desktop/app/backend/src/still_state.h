#pragma once
// The backend's still state, behind its still mutex: the still tracker, the still picture and the
// renderer of the still render. Private to the backend's sources.
#include <memory>
#include <optional>

#include "vz/backend/real_backend.h"
#include "vz/engine/face_tracker.h"
#include "vz/graph/frame.h"

namespace vz::backend {

// The still render draws at 250 ms after a reset history: the look fully faded in.
inline constexpr double kStillFrameMs = 250.0;

struct RealBackend::StillState {
  std::unique_ptr<engine::FaceTracker> tracker;  // loaded on first use, kept
  std::optional<StillPicture> picture;
  std::unique_ptr<graph::GpuRenderer> renderer;  // built on the first still render, kept
};

}  // namespace vz::backend
