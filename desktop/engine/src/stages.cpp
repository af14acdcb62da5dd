#include "vz/engine/stages.h"

#include <algorithm>
#include <limits>

#include "editor_stage.h"
#include "hair_stage.h"
#include "track_stage.h"

namespace vz::engine {

namespace {

Instant now() { return std::chrono::steady_clock::now(); }

// A pending model replaces the student, a clearing removes it; true when either happened.
bool apply_student_update(StudentSlot update, std::unique_ptr<StudentModel>& student) {
  if (auto* model = std::get_if<std::unique_ptr<StudentModel>>(&update)) {
    student = std::move(*model);
    return true;
  }
  if (std::holds_alternative<Cleared>(update)) {
    student.reset();
    return true;
  }
  return false;
}

}  // namespace

bool apply_student_updates(Engine& engine, StudentModels& models) {
  const bool hair = apply_student_update(take_student(engine.hair_model), models.hair);
  const bool face = apply_student_update(take_student(engine.face_model), models.face);
  return hair || face;
}

StudentSizeValue student_size_of(const StudentModels& models) {
  if (models.hair) return {true, models.hair->height(), models.hair->width()};
  if (models.face) return {true, models.face->height(), models.face->width()};
  return {false, 736, 576};
}

double Fade::step_for(uint64_t number) {
  const double frames =
      primed ? static_cast<double>(std::max<uint64_t>(number > last_number ? number - last_number : 0, 1)) : 1.0;
  last_number = number;
  primed = true;
  return frames / 5.0;
}

void HeadPresence::update(bool detected, uint64_t number) {
  if (detected) {
    ++seen_count;
    last_seen = number;
    has_last_seen = true;
  } else {
    seen_count = 0;
  }
  const uint64_t since = has_last_seen ? number - last_seen : std::numeric_limits<uint64_t>::max();
  if (present && since > 3) {
    present = false;
  } else if (!present && seen_count >= 3 && since == 0) {
    present = true;
  }
  const double step = fade.step_for(number);
  fade.value = present ? std::min(fade.value + step, 1.0) : std::max(fade.value - step, 0.0);
}

int64_t tracker_time(uint64_t number, int64_t last_time) {
  return std::max(static_cast<int64_t>(number * 1000 / 30), last_time + 1);
}

double window_left(double cx, double frame_width, double window_width) {
  double x = cx - window_width / 2;
  if (x < 0) x = 0;
  const double limit = std::max(frame_width - window_width, 0.0);
  if (x > limit) x = limit;
  return x;
}

StudentWindow student_window(uint64_t height, uint64_t width, double cx, double fw, double fh) {
  const double w = fh * static_cast<double>(width) / static_cast<double>(height);
  return {window_left(cx, fw, w), 0, w, fh};
}

// ---- track stage ----

std::expected<void, std::string> track_stage_loop(const StageSlots& slots, FrameRing& ring, Engine& engine,
                                                  HeadDetector& head, FaceTracker& tracker, StudentSize& size) {
  TrackStage stage(track_inputs(engine, head, tracker, size));
  for (;;) {
    std::optional<uint64_t> number = slots.camera_slot->take();
    if (!number) {
      slots.track_slot->close();
      return {};
    }
    std::optional<RingEntry> entry = ring.find(*number);
    if (!entry) continue;
    std::expected<TrackedFrame, std::string> tracked = stage.process(*entry, *number);
    if (!tracked) {
      slots.track_slot->close();
      return std::unexpected(std::move(tracked.error()));
    }
    slots.track_slot->put(std::move(*tracked));
  }
}

// ---- hair stage ----

std::expected<void, std::string> hair_stage_loop(const StageSlots& slots, FrameRing& ring, Engine& engine,
                                                 StudentModels& models, StudentSize& size) {
  HairStage stage(hair_inputs(engine, ring, models));
  for (;;) {
    std::optional<TrackedFrame> tracked = slots.track_slot->take();
    if (!tracked) return {};
    if (apply_student_updates(engine, models)) *must(size.lock()) = student_size_of(models);
    std::expected<RenderJob, std::string> job = stage.process(std::move(*tracked));
    if (!job) return std::unexpected(std::move(job.error()));
    slots.render_slot->put(std::move(*job));
  }
}

// ---- editor stage ----

void editor_stage_loop(const StageSlots& slots, Engine& engine, const std::shared_ptr<VcamSlot>& vcam) {
  EditorStage stage(editor_inputs(engine));
  while (std::optional<RenderJob> job = slots.render_slot->take()) {
    const EditedFrame edited = stage.process(std::move(*job));
    const std::shared_ptr<const Frame>& processed = edited.frame;
    const double t_ms = ms_between(engine.started, edited.captured);
    if (vcam) {
      {
        std::lock_guard guard(vcam->lock);
        vcam->shared.frame = std::make_pair(edited.captured, processed);
      }
      vcam->changed.notify_all();
    }
    auto hook = *must(engine.frame_hook.lock());
    if (hook && *hook) {
      (*hook)(FrameView{processed->pixels, t_ms, static_cast<uint32_t>(processed->width),
                        static_cast<uint32_t>(processed->height)});
    }
    const bool has_sink = static_cast<bool>(must(engine.preview.lock())->sink);
    if (has_sink) put_frame_out(engine, processed, t_ms);
    append_timing(engine.timing_window, now(), edited.times);
    auto log = must(engine.timing_log.lock());
    if (*log) (*log)->push_back(edited.times);
  }
  signal_stages(slots);
}

}  // namespace vz::engine
