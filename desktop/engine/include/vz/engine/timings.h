#pragma once
// Stage timings of the frame pipeline, the health report built from them, and the per-frame
// face statistics of the guided recording.
#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vz/core/poison_lock.h"
#include "vz/engine/camera_status.h"
#include "vz/engine/frame_ring.h"

namespace vz::engine {

// Framing and timing of one frame, filled by the hair and editor stages. Milliseconds
// unless said otherwise; a time the clock could not measure (it went backwards) is 0.
struct FrameTimes {
  uint64_t has_crop = 0;  // the look crop was computed (the frame's head was known)
  double crop_x = 0;      // left edge of the look crop, frame pixels
  uint64_t number = 0;
  double track_ms = 0;
  double head_ms = 0;
  double landmarks_ms = 0;
  double queue_ms = 0;  // face-track publish to the start of the pipeline's work
  double hair_crop_ms = 0;
  double hair_run_ms = 0;  // 0 when the hair student did not run
  double hair_infer_ms = 0;
  double hair_blend_ms = 0;
  double face_crop_ms = 0;
  double face_run_ms = 0;  // 0 when the face student did not run
  double face_infer_ms = 0;
  double face_blend_ms = 0;
  double face_strength = 0;  // 0..1
  double occluder_ms = 0;    // 0 when the occluder gave no mask
  double eye_render_ms = 0;
  double output_ms = 0;  // capture to the end of rendering
  double latency_ms = 0;
  double hair_strength = 0;  // 0..1
};

struct StageTiming {
  std::string name;
  float p50_ms = 0;
  float p95_ms = 0;
  bool operator==(const StageTiming&) const = default;
};

struct EngineHealth {
  std::vector<StageTiming> stages;
  std::optional<std::string> vcam_found;
  CameraStatus camera_status;
  float fps = 0;
  float delivery_p50_ms = 0;
  float delivery_p95_ms = 0;
  bool vcam_in_use = false;
  bool vcam_connected = false;
};

// The value at index round(p x (n - 1) / 100) of the sorted values. `values` must not be empty
// and must hold no NaN.
double percentile(std::span<const double> values, double p);

using TimingWindow = core::Poisonable<std::deque<std::pair<Instant, FrameTimes>>>;
using VcamTimes = core::Poisonable<std::deque<std::pair<Instant, double>>>;

// The editor stage's bookkeeping: appends (now, times) and drops entries more than 5 s older than
// now from the front (an entry exactly 5 s old stays).
void append_timing(TimingWindow& window, Instant now, const FrameTimes& times);

// The report over the last five seconds before `now`. The status and the virtual camera's
// name are copies the caller took first; the window's lock is held while the report is built.
EngineHealth build_timings_report(CameraStatus camera_status, std::optional<std::string> vcam_found, bool vcam_in_use,
                                  TimingWindow& window, VcamTimes& vcam_times, Instant now);

// One tracked frame as the guided recording sees it.
struct FrameReport {
  double t_ms = 0;
  // Measurements of the tracked face; carried, not read, here. `luma` is the face's brightness,
  // `bg` the background's.
  float yaw = 0, pitch = 0, roll = 0, size = 0, cx = 0, cy = 0, luma = 0, bg = 0;
  bool face_present = false;
};

// Per-frame face statistics: raises `face_lost` once per episode in which the face is missing
// for more than 500 ms, and counts such episodes while `counting` is on.
class FrameStats {
 public:
  void record(const FrameReport& report);
  void record_at(const FrameReport& report, Instant now);

  std::atomic<uint32_t> lost_count = 0;
  std::atomic<bool> counting = false;
  std::atomic<bool> face_lost = false;

  core::Poisonable<std::optional<Instant>> lost_since;
  core::Poisonable<std::optional<std::pair<Instant, FrameReport>>> latest;
  core::Poisonable<std::optional<std::vector<FrameReport>>> collected;
};

}  // namespace vz::engine
