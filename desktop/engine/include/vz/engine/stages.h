#pragma once
// The three stage threads of an engine run and the records that travel between them:
//   track stage  ("vz-track"):  camera_slot numbers -> face tracking -> TrackedFrame into track_slot
//   hair stage   ("vz-hair"):   TrackedFrame -> students and occluder -> RenderJob into render_slot
//   editor stage ("vz-editor"): RenderJob -> eye contact, look renderer -> virtual camera, frame
//                               hook, frame-out, timings
// Each slot keeps only the newest item, so a slow stage skips frames instead of falling behind.
// Each loop below (track_stage_loop, hair_stage_loop, editor_stage_loop) owns the slots and the
// errors and opens its stage once (the engine's private TrackStage, HairStage and EditorStage,
// whose inputs of the engine track_inputs, hair_inputs and editor_inputs build), handing it one
// item at a time. Side jobs run beside a stage on helper threads it starts once and keeps until it
// ends: the track stage's "vz-head" (head detector), the hair stage's "vz-occluder" and "vz-face"
// (second student).
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "vz/engine/coach.h"
#include "vz/engine/engine.h"
#include "vz/engine/frame_ring.h"
#include "vz/engine/head_detector.h"
#include "vz/engine/slot.h"

namespace vz::engine {

struct TrackedFrame {
  bool head_known = false;
  double crop_cx = 0;
  bool has_last_seen = false;
  uint64_t last_seen = 0;
  Instant captured{};
  Instant published{};
  std::shared_ptr<const Frame> frame;
  uint64_t number = 0;
  double latency_ms = 0;
  std::optional<FaceLandmarks> landmarks;
  uint64_t seen_count = 0;
  double track_ms = 0;
  double head_ms = 0;
  double landmarks_ms = 0;
};

struct RenderJob {
  Frame frame;
  std::optional<OccluderMask> mask;
  Instant captured{};
  std::optional<FaceLandmarks> landmarks;
  FrameTimes times;
};

using StageSlots = StageSlotsOf<RenderJob, TrackedFrame>;

// The student models the camera thread holds across engine runs.
struct StudentModels {
  std::unique_ptr<StudentModel> hair;
  std::unique_ptr<StudentModel> face;
};

// Moves pending updates from the engine into `models`; true when anything changed.
bool apply_student_updates(Engine& engine, StudentModels& models);
// The student input size: the hair student's, else the face student's, else 736 x 576.
StudentSizeValue student_size_of(const StudentModels& models);

// The track stage. Ends normally when camera_slot closes, or with the tracker's or detector's error.
std::expected<void, std::string> track_stage_loop(const StageSlots& slots, FrameRing& ring, Engine& engine,
                                                  HeadDetector& head, FaceTracker& tracker, StudentSize& size);
// The hair stage. Ends normally when track_slot closes, or with a student's error.
std::expected<void, std::string> hair_stage_loop(const StageSlots& slots, FrameRing& ring, Engine& engine,
                                                 StudentModels& models, StudentSize& size);
// The editor stage. Ends when render_slot closes.
void editor_stage_loop(const StageSlots& slots, Engine& engine, const std::shared_ptr<VcamSlot>& vcam);

// Presence fade of a student or the head: steps by (frames since the last step) / 5.
struct Fade {
  bool on = false;
  double value = 0;
  bool primed = false;
  uint64_t last_number = 0;
  double step_for(uint64_t number);
};

// Head presence with hysteresis: present on the third detection in a row, lost after more than
// three frame numbers without one; the fade follows it.
struct HeadPresence {
  uint64_t seen_count = 0;
  bool has_last_seen = false;
  uint64_t last_seen = 0;
  bool present = false;
  Fade fade;
  void update(bool detected, uint64_t number);
};

// The face tracker's clock: number x 1000 / 30 ms, at least 1 ms after the last time.
int64_t tracker_time(uint64_t number, int64_t last_time);

// Left edge of a window of the student's aspect (w = frame height x W / H) centred on cx, kept
// inside the frame.
double window_left(double cx, double frame_width, double window_width);
// The window a student of input height x width sees on a frame of fw x fh around the crop centre
// cx: the full frame height with the model's aspect, left edge by window_left (0 when wider than
// the frame).
StudentWindow student_window(uint64_t height, uint64_t width, double cx, double fw, double fh);

}  // namespace vz::engine
