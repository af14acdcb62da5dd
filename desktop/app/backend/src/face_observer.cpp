#include "vz/backend/face_observer.h"

#include <algorithm>

#include "vz/backend/eye_takes.h"
#include "vz/engine/face_tracker.h"
#include "vz/engine/slot.h"

namespace vz::backend {

namespace {

// The head box as fractions of the frame; the engine reports one box per frame.
std::optional<std::array<float, 4>> box_of(const engine::CoachSample& sample) {
  if (!sample.head_box || sample.frame_width == 0 || sample.frame_height == 0) return std::nullopt;
  const auto w = static_cast<float>(sample.frame_width), h = static_cast<float>(sample.frame_height);
  const std::array<float, 4>& b = *sample.head_box;
  return averaged_box({b[0] / w, b[1] / h, b[2] / w, b[3] / h}, 1.0f);
}

collect::TrackRow track_row(const engine::CoachSample& sample, const std::optional<std::array<float, 4>>& box) {
  collect::TrackRow row;
  row.t_ms = sample.t_ms;
  row.head = box;
  row.head_p = sample.head_score;
  row.crop_x = sample.window_x;
  row.face = sample.landmarks != nullptr;
  if (sample.pose) {
    row.yaw = sample.pose->yaw;
    row.pitch = sample.pose->pitch;
    row.roll = sample.pose->roll;
  }
  row.face_h = sample.face_height;
  row.face_cx = sample.face_centre[0];
  row.face_cy = sample.face_centre[1];
  row.face_luma = sample.face_luma;
  row.bg_luma = sample.edge_luma;
  return row;
}

// The further observer's summary: the row's measures, absent ones as 0.
engine::FrameReport frame_report(const collect::TrackRow& row) {
  engine::FrameReport report;
  report.t_ms = row.t_ms;
  report.face_present = row.face;
  report.yaw = row.yaw.value_or(0.0f);
  report.pitch = row.pitch.value_or(0.0f);
  report.roll = row.roll.value_or(0.0f);
  if (row.face) {
    report.size = row.face_h;
    report.cx = row.face_cx;
    report.cy = row.face_cy;
  }
  report.luma = row.face_luma.value_or(0.0f);
  report.bg = row.bg_luma;
  return report;
}

}  // namespace

std::array<float, 4> averaged_box(const std::array<float, 4>& sums, float count) {
  const float n = count < 1.0f || !(count == count) ? 1.0f : count;
  std::array<float, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) out[i] = std::clamp(sums[i] / n, 0.0f, 1.0f);
  return out;
}

FaceObserver make_face_observer(FaceObserverParts parts) {
  return [parts = std::move(parts)](const engine::CoachSample& sample) {
    const std::optional<std::array<float, 4>> box = box_of(sample);
    const collect::TrackRow row = track_row(sample, box);
    if (parts.recorder) {
      collect::RecorderShared& shared = parts.recorder->shared();
      if (box) {
        std::lock_guard lock(shared.face_mutex);
        shared.face = collect::FaceObservation{std::chrono::steady_clock::now(), *box};
      }
      if (shared.active.load(std::memory_order_acquire)) (void)parts.recorder->offer_track_row(row);
    }
    const bool whole = sample.landmarks && sample.landmarks->points.size() >= engine::kLandmarkValues;
    if (parts.eye_takes) {
      std::optional<std::span<const float>> values;
      if (whole) values = std::span<const float>(sample.landmarks->points.data(), engine::kLandmarkValues);
      parts.eye_takes->on_tracked_frame(sample.t_ms, values);
    }
    if (sample.landmarks && parts.latest) {
      LatestFace face;
      face.at = std::chrono::steady_clock::now();
      face.points.resize(sample.landmarks->points.size() / 2);
      for (std::size_t i = 0; i < face.points.size(); ++i)
        face.points[i] = {sample.landmarks->x(i), sample.landmarks->y(i)};
      *engine::must(parts.latest->lock()) = std::move(face);
    }
    if (parts.sink && *parts.sink) (*parts.sink)(frame_report(row));
  };
}

}  // namespace vz::backend
