#include "hair_stage.h"

#include <algorithm>
#include <limits>

namespace vz::engine {

namespace {

Instant now() { return std::chrono::steady_clock::now(); }

// One fade update for a student; answers the fade to use for this frame.
double update_fade(Fade& fade, const TrackedFrame& frame) {
  const double step = fade.step_for(frame.number);
  const uint64_t since = frame.has_last_seen ? frame.number - frame.last_seen : std::numeric_limits<uint64_t>::max();
  if (fade.on && since >= 4) {
    fade.on = false;
    fade.value = std::max(fade.value - step, 0.0);
  } else if (fade.on || (since == 0 && frame.seen_count >= 3)) {
    fade.on = true;
    fade.value = std::min(fade.value + step, 1.0);
  } else {
    fade.on = false;
    fade.value = std::max(fade.value - step, 0.0);
  }
  return fade.value;
}

StudentWindow window_for(const StudentModel& model, double cx, double fw, double fh) {
  return student_window(model.height(), model.width(), cx, fw, fh);
}

}  // namespace

HairInputs hair_inputs(Engine& engine, FrameRing& ring, StudentModels& models) {
  const OccluderContext occluder{
      engine.occluder_mutex,       engine.occluder,          engine.recorder_tap_mutex, engine.recorder_tap,
      engine.renderer_wants_frame, engine.config.models_dir, engine.config.cache_dir};
  return {ring, models, engine.started, engine.enabled, engine.hairline_amount, engine.shape_amount, occluder};
}

HairStage::HairStage(HairInputs inputs)
    : in_(inputs),
      occluder_helper_(
          "vz-occluder",
          [this](const OccluderJob& job) { return occluder_step(in_.occluder, *job.frame, job.landmarks, job.t_ms); }),
      face_helper_("vz-face", run_student) {}

std::expected<StudentPatch, std::string> HairStage::run_student(const StudentJob& job) {
  if (!job.shared) return job.model->step(*job.source, *job.older, job.window, job.strength);
  const Instant run_start = now();
  auto patch = job.model->run(*job.shared, job.window, job.strength);
  if (patch) patch->run_ms = ms_between(run_start, now());
  return patch;
}

std::expected<RenderJob, std::string> HairStage::process(TrackedFrame tracked) {
  StudentModels& models = in_.models;
  const Frame& source = *tracked.frame;
  const double fw = static_cast<double>(source.width), fh = static_cast<double>(source.height);
  FrameTimes times;
  times.number = tracked.number;
  times.track_ms = tracked.track_ms;
  times.head_ms = tracked.head_ms;
  times.landmarks_ms = tracked.landmarks_ms;
  times.latency_ms = tracked.latency_ms;
  std::optional<StudentWindow> hair_window, face_window;
  if (tracked.head_known) {
    if (models.hair) hair_window = window_for(*models.hair, tracked.crop_cx, fw, fh);
    if (models.face) face_window = window_for(*models.face, tracked.crop_cx, fw, fh);
    const StudentSizeValue crop_size = student_size_of(models);
    times.has_crop = 1;
    times.crop_x = student_window(crop_size.height, crop_size.width, tracked.crop_cx, fw, fh).x;
  }
  const Instant start = now();
  times.queue_ms = ms_between(tracked.published, start);
  Frame working;  // the copy the students draw into, made while the helpers run

  const bool enabled = in_.enabled.load(std::memory_order_relaxed);
  const float hairline = in_.hairline_amount.load(std::memory_order_relaxed);
  const float shape = in_.shape_amount.load(std::memory_order_relaxed);
  double hair_strength = 0, face_strength = 0;
  if (models.hair && hairline > 0 && enabled && tracked.head_known) hair_strength = update_fade(hair_fade_, tracked);
  if (models.face && shape > 0 && enabled && tracked.head_known) face_strength = update_fade(face_fade_, tracked);
  const bool hair_active = hair_strength > 0 && hair_window;
  const bool face_active = face_strength > 0 && face_window;

  std::optional<RingEntry> older;
  if (hair_active || face_active) older = in_.ring.find(tracked.number < 2 ? 0 : tracked.number - 2);
  const Frame& older_frame = older ? *older->frame : source;

  const bool share = hair_active && face_active && models.hair->kind() == models.face->kind() &&
                     models.hair->height() == models.face->height() && models.hair->width() == models.face->width();
  double shared_crop_ms = 0;
  if (share) {
    if (!shared_input_ || shared_input_->kind != models.hair->kind() ||
        shared_input_->height != models.hair->height() || shared_input_->width != models.hair->width()) {
      shared_input_ = StudentInput{models.hair->kind(), models.hair->height(), models.hair->width(), {}, {}};
    }
    const Instant crop_start = now();
    auto cropped = models.hair->crop(*shared_input_, source, older_frame, *hair_window);
    if (!cropped) return std::unexpected(cropped.error());
    shared_crop_ms = ms_between(crop_start, now());
  }

  const StudentInput* shared = share ? &*shared_input_ : nullptr;
  auto job_for = [&](StudentModel& model, const StudentWindow& window, double strength) {
    return StudentJob{&model, shared, &source, &older_frame, window, static_cast<float>(strength)};
  };

  std::optional<OccluderMask> mask;
  std::optional<std::expected<StudentPatch, std::string>> face_patch;
  {
    using OccluderHelper = decltype(occluder_helper_);
    using FaceHelper = decltype(face_helper_);
    std::optional<OccluderHelper::Job> occluder_job;
    if (enabled) {
      occluder_job.emplace(
          occluder_helper_.hand(OccluderJob{&source, tracked.landmarks ? &*tracked.landmarks : nullptr,
                                            ms_between(in_.started, backdate(tracked.captured, tracked.latency_ms))}));
    }
    std::optional<FaceHelper::Job> face_job;
    if (face_active && hair_active) {
      face_job.emplace(face_helper_.hand(job_for(*models.face, *face_window, face_strength)));
    }
    working = source.clone();
    std::optional<std::string> hair_error;
    if (hair_active) {
      auto patch = run_student(job_for(*models.hair, *hair_window, hair_strength));
      if (!patch) {
        hair_error = patch.error();
      } else {
        const Instant blend_start = now();
        models.hair->blend(working, *patch, hairline);
        times.hair_blend_ms = ms_between(blend_start, now());
        times.hair_crop_ms = share ? shared_crop_ms : patch->crop_ms;
        times.hair_run_ms = std::max(patch->run_ms, 1e-9);
        times.hair_infer_ms = patch->infer_ms;
        times.hair_strength = hair_strength;
      }
    }
    if (face_active && !face_job) face_patch = run_student(job_for(*models.face, *face_window, face_strength));
    if (face_job) face_patch = face_job->wait();
    if (occluder_job) mask = occluder_job->wait();
    if (hair_error) return std::unexpected(*hair_error);
  }
  if (face_patch) {
    if (!*face_patch) return std::unexpected(face_patch->error());
    const Instant blend_start = now();
    models.face->blend(working, **face_patch, shape);
    times.face_blend_ms = ms_between(blend_start, now());
    times.face_crop_ms = share ? 0 : (*face_patch)->crop_ms;
    times.face_run_ms = std::max((*face_patch)->run_ms, 1e-9);
    times.face_infer_ms = (*face_patch)->infer_ms;
    times.face_strength = face_strength;
  }
  if (mask) times.occluder_ms = mask->elapsed_ms;

  return RenderJob{std::move(working), std::move(mask), tracked.captured, std::move(tracked.landmarks), times};
}

}  // namespace vz::engine
