#include "vz/engine/stages.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vz/core/log.h"
#include "vz/engine/coach.h"

#include "side_helper.h"

namespace vz::engine {

namespace {

Instant now() { return std::chrono::steady_clock::now(); }

// Milliseconds from the engine's start to the frame's time.
double frame_t_ms(const Engine& engine, Instant captured, double latency_ms) {
  return ms_between(engine.started, backdate(captured, latency_ms));
}

}  // namespace

bool apply_student_updates(Engine& engine, StudentModels& models) {
  bool changed = false;
  StudentSlot hair = take_hair_model(engine);
  if (auto* model = std::get_if<std::unique_ptr<StudentModel>>(&hair)) {
    models.hair = std::move(*model);
    changed = true;
  } else if (std::holds_alternative<Cleared>(hair)) {
    models.hair.reset();
    changed = true;
  }
  StudentSlot face = take_face_model(engine);
  if (auto* model = std::get_if<std::unique_ptr<StudentModel>>(&face)) {
    models.face = std::move(*model);
    changed = true;
  } else if (std::holds_alternative<Cleared>(face)) {
    models.face.reset();
    changed = true;
  }
  return changed;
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

// ---- face track ----

namespace {

// From the head detector's box (x0, y0, x1, y1), of width w = x1 - x0, to the head frame the
// smoother follows: the frame's top lies kHeadTopPerBoxWidth x w above the box's top edge, and the
// frame is kHeadSizePerBoxWidth x w across (the measurement carries half of that). Both are ratios
// to the box's width, so they hold at any distance from the camera.
constexpr double kHeadTopPerBoxWidth = 0.3255755611453488;
constexpr double kHeadSizePerBoxWidth = 2.0610606580766158;

struct TrackState {
  HeadSmoother smoother;
  std::optional<HeadSmoother::Output> previous;
  HeadPresence head;
};

float edge_luma_of(const Frame& f) {
  const float w = static_cast<float>(f.width), h = static_cast<float>(f.height);
  const float top = mean_luma(f, 8, 0, 0, w, 0.12f * h);
  const float left = mean_luma(f, 8, 0, 0, 0.12f * w, h);
  const float right = mean_luma(f, 8, 0.88f * w, 0, w, h);
  const float bottom = mean_luma(f, 8, 0, 0.88f * h, w, h);
  return (top + left + right + bottom) / 4.0f;
}

CoachSample coach_sample(const TrackedFrame& tracked, const HeadDetection* head, double presence,
                         const StudentSizeValue& size, double t_ms) {
  const Frame& f = *tracked.frame;
  CoachSample sample;
  const double fw = static_cast<double>(f.width), fh = static_cast<double>(f.height);
  if (tracked.head_known) sample.window_x = student_window(size.height, size.width, tracked.crop_cx, fw, fh).x;
  if (size.active) sample.presence = presence;
  sample.t_ms = t_ms;
  sample.frame_width = static_cast<uint32_t>(f.width);
  sample.frame_height = static_cast<uint32_t>(f.height);
  if (head && head->found) {
    sample.head_score = head->score;
    sample.head_box = head->box;
  }
  if (tracked.landmarks) {
    const FaceLandmarks& lm = *tracked.landmarks;
    sample.landmarks = &lm;
    float x0 = std::numeric_limits<float>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
    for (std::size_t i = 0; i < lm.points.size() / 2; ++i) {
      x0 = std::min(x0, lm.x(i)), x1 = std::max(x1, lm.x(i));
      y0 = std::min(y0, lm.y(i)), y1 = std::max(y1, lm.y(i));
    }
    const float dx = x1 - x0, dy = y1 - y0;
    sample.face_luma = mean_luma(f, 10, std::max(x0 + 0.25f * dx, 0.0f), std::max(y0 + 0.35f * dy, 0.0f),
                                 std::min(x1 - 0.25f * dx, static_cast<float>(fw)),
                                 std::min(y1 - 0.2f * dy, static_cast<float>(fh)));
    sample.face_height = std::max(dy / static_cast<float>(fh), 0.0f);
    sample.face_centre = {std::clamp((x0 + x1) / 2 / static_cast<float>(fw), 0.0f, 1.0f),
                          std::clamp((y0 + y1) / 2 / static_cast<float>(fh), 0.0f, 1.0f)};
    sample.pose = head_pose(lm);
  }
  sample.edge_luma = edge_luma_of(f);
  return sample;
}

}  // namespace

std::expected<void, std::string> face_track_thread(const StageSlots& slots, FrameRing& ring, Engine& engine,
                                                   HeadDetector& head, FaceTracker& tracker, StudentSize& size) {
  SideHelper<const Frame*, Result<HeadDetection>> head_helper(
      "vz-head", [&head](const Frame* frame) { return head.detect(*frame); });
  TrackState state;
  int64_t last_time = -1;
  for (;;) {
    std::optional<uint64_t> number = slots.camera_slot->take();
    if (!number) {
      slots.track_slot->close();
      return {};
    }
    std::optional<RingEntry> entry = ring.find(*number);
    if (!entry) continue;
    const Instant t0 = now();
    const int64_t time_ms = tracker_time(*number, last_time);
    last_time = time_ms;

    TrackedFrame tracked;
    tracked.captured = entry->captured;
    tracked.frame = entry->frame;
    tracked.number = *number;
    tracked.latency_ms = entry->latency_ms;

    if (!engine.enabled.load(std::memory_order_relaxed)) {
      state = TrackState{};
      head.reset();
      tracked.has_last_seen = state.head.has_last_seen;
      tracked.last_seen = state.head.last_seen;
      tracked.seen_count = state.head.seen_count;
      tracked.published = now();
      tracked.track_ms = ms_between(t0, tracked.published);
      slots.track_slot->put(std::move(tracked));
      continue;
    }

    const Frame& frame = *entry->frame;
    auto head_job = head_helper.hand(&frame);
    const Instant tracker_start = now();
    Result<std::optional<FaceLandmarks>> face = track_face(tracker, frame, time_ms);
    tracked.landmarks_ms = ms_between(tracker_start, now());
    Result<HeadDetection> detection = head_job.wait();
    if (!detection) {
      slots.track_slot->close();
      return std::unexpected(detection.error().message);
    }
    if (!face) {
      slots.track_slot->close();
      return std::unexpected(face.error().message);
    }
    tracked.head_ms = detection->elapsed_ms;

    const HeadBox& box = detection->box;
    const bool finite = std::isfinite(box[0]) && std::isfinite(box[1]) && std::isfinite(box[2]) &&
                        std::isfinite(box[3]);
    HeadSmoother::Output output;
    if (detection->found && finite) {
      const double w = static_cast<double>(box[2]) - box[0];
      output =
          state.smoother.update(std::array<double, 3>{(static_cast<double>(box[0]) + box[2]) / 2,
                                                      box[1] - kHeadTopPerBoxWidth * w, kHeadSizePerBoxWidth * w / 2},
                                static_cast<double>(time_ms));
    } else {
      output = state.smoother.update(std::nullopt, static_cast<double>(time_ms));
    }
    state.head.update(detection->found && finite, *number);

    if (state.previous && state.previous->valid) {
      tracked.crop_cx = state.previous->x;
      tracked.head_known = true;
    } else {
      tracked.crop_cx = output.x;
      tracked.head_known = output.valid;
    }
    if (output.valid) state.previous = output;
    tracked.has_last_seen = state.head.has_last_seen;
    tracked.last_seen = state.head.last_seen;
    tracked.seen_count = state.head.seen_count;

    if (*face) {
      FaceLandmarks points;
      points.points.assign(kLandmarkValues, 0.0f);
      const std::size_t n = std::min((*face)->points.size(), kLandmarkValues);
      std::copy_n((*face)->points.begin(), n, points.points.begin());
      tracked.landmarks = std::move(points);
    }

    auto hook = *must(engine.face_hook.lock());
    if (hook && *hook) {
      const StudentSizeValue current_size = *must(size.lock());
      const CoachSample sample = coach_sample(tracked, detection->found && finite ? &*detection : nullptr,
                                              state.head.fade.value, current_size,
                                              frame_t_ms(engine, tracked.captured, tracked.latency_ms));
      (*hook)(sample);
    }
    tracked.published = now();
    tracked.track_ms = ms_between(t0, tracked.published);
    slots.track_slot->put(std::move(tracked));
  }
}

// ---- pipeline ----

namespace {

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

// One student's run on one frame: on the input both students share when `shared` is set, else on
// its own crop of the frame and the older one.
struct StudentJob {
  StudentModel* model = nullptr;
  const StudentInput* shared = nullptr;
  const Frame* source = nullptr;
  const Frame* older = nullptr;
  StudentWindow window{};
  float strength = 0;
};

std::expected<StudentPatch, std::string> run_student(const StudentJob& job) {
  if (!job.shared) return job.model->step(*job.source, *job.older, job.window, job.strength);
  const Instant run_start = now();
  auto patch = job.model->run(*job.shared, job.window, job.strength);
  if (patch) patch->run_ms = ms_between(run_start, now());
  return patch;
}

// The occluder's inputs for one frame.
struct OccluderJob {
  const Frame* frame = nullptr;
  const FaceLandmarks* landmarks = nullptr;
  double t_ms = 0;
};

}  // namespace

std::expected<void, std::string> pipeline_loop(const StageSlots& slots, FrameRing& ring, Engine& engine,
                                               StudentModels& models, StudentSize& size) {
  Fade hair_fade;
  Fade face_fade;
  std::optional<StudentInput> shared_input;
  const std::filesystem::path models_dir = engine.config.models_dir;
  const std::filesystem::path cache_dir = engine.config.cache_dir;
  const OccluderContext occluder_context{engine.occluder_mutex,
                                         engine.occluder,
                                         engine.recorder_tap_mutex,
                                         engine.recorder_tap,
                                         engine.renderer_wants_frame,
                                         models_dir,
                                         cache_dir};
  SideHelper<OccluderJob, std::optional<OccluderMask>> occluder_helper(
      "vz-occluder", [&occluder_context](const OccluderJob& job) {
        return occluder_step(occluder_context, *job.frame, job.landmarks, job.t_ms);
      });
  SideHelper<StudentJob, std::expected<StudentPatch, std::string>> face_helper("vz-face", run_student);
  for (;;) {
    std::optional<TrackedFrame> taken = slots.track_slot->take();
    if (!taken) return {};
    TrackedFrame& tracked = *taken;
    if (apply_student_updates(engine, models)) *must(size.lock()) = student_size_of(models);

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

    const bool enabled = engine.enabled.load(std::memory_order_relaxed);
    const float hairline = engine.hairline_amount.load(std::memory_order_relaxed);
    const float shape = engine.shape_amount.load(std::memory_order_relaxed);
    double hair_strength = 0, face_strength = 0;
    if (models.hair && hairline > 0 && enabled && tracked.head_known) hair_strength = update_fade(hair_fade, tracked);
    if (models.face && shape > 0 && enabled && tracked.head_known) face_strength = update_fade(face_fade, tracked);
    const bool hair_active = hair_strength > 0 && hair_window;
    const bool face_active = face_strength > 0 && face_window;

    std::optional<RingEntry> older;
    if (hair_active || face_active) older = ring.find(tracked.number < 2 ? 0 : tracked.number - 2);
    const Frame& older_frame = older ? *older->frame : source;

    const bool share = hair_active && face_active && models.hair->kind() == models.face->kind() &&
                       models.hair->height() == models.face->height() && models.hair->width() == models.face->width();
    double shared_crop_ms = 0;
    if (share) {
      if (!shared_input || shared_input->kind != models.hair->kind() || shared_input->height != models.hair->height() ||
          shared_input->width != models.hair->width()) {
        shared_input = StudentInput{models.hair->kind(), models.hair->height(), models.hair->width(), {}, {}};
      }
      const Instant crop_start = now();
      auto cropped = models.hair->crop(*shared_input, source, older_frame, *hair_window);
      if (!cropped) return std::unexpected(cropped.error());
      shared_crop_ms = ms_between(crop_start, now());
    }

    const StudentInput* shared = share ? &*shared_input : nullptr;
    auto job_for = [&](StudentModel& model, const StudentWindow& window, double strength) {
      return StudentJob{&model, shared, &source, &older_frame, window, static_cast<float>(strength)};
    };

    std::optional<OccluderMask> mask;
    std::optional<std::expected<StudentPatch, std::string>> face_patch;
    {
      using OccluderHelper = decltype(occluder_helper);
      using FaceHelper = decltype(face_helper);
      std::optional<OccluderHelper::Job> occluder_job;
      if (enabled) {
        occluder_job.emplace(
            occluder_helper.hand(OccluderJob{&source, tracked.landmarks ? &*tracked.landmarks : nullptr,
                                             frame_t_ms(engine, tracked.captured, tracked.latency_ms)}));
      }
      std::optional<FaceHelper::Job> face_job;
      if (face_active && hair_active)
        face_job.emplace(face_helper.hand(job_for(*models.face, *face_window, face_strength)));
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

    slots.render_slot->put(
        RenderJob{std::move(working), std::move(mask), tracked.captured, std::move(tracked.landmarks), times});
  }
}

// ---- eye step ----

namespace {

constexpr std::string_view kEyeContactKey = "face.eyes.contact";

// The slider's value when it is a number, else 0 (the model clamps it).
float eye_contact_amount(const core::LookParams& params) {
  const core::LookParams::Value* value = params.find(kEyeContactKey);
  if (!value || !value->is_number()) return 0.0f;
  return static_cast<float>(value->get<double>());
}

// With an eye model loaded, the model makes eye contact and the renderer must not add its own:
// this job's parameters lose the slider (the shared ones stay as they are). A failed run is
// logged; the frame keeps what the run did to it and the job goes on.
void run_eye_model(Engine& engine, RenderJob& job, double t_ms, std::shared_ptr<const core::LookParams>& params) {
  auto model = must(engine.eye_model.lock());
  if (!*model) return;
  auto ran = (*model)->run(job.frame.pixels, job.frame.width, job.frame.height,
                           job.landmarks ? &*job.landmarks : nullptr, eye_contact_amount(*params) / 100.0f, t_ms);
  if (!ran) core::log_line(core::kAppLog, "the eye model: " + ran.error().message);
  if (!params->contains(kEyeContactKey)) return;
  std::vector<core::LookParams::Entry> kept;
  kept.reserve(params->size());
  for (const auto& entry : *params) {
    if (entry.first != kEyeContactKey) kept.push_back(entry);
  }
  auto without = std::make_shared<core::LookParams>();
  without->set_all(std::move(kept));
  params = std::move(without);
}

}  // namespace

void eye_step(const StageSlots& slots, Engine& engine, const std::shared_ptr<VcamSlot>& vcam) {
  while (std::optional<RenderJob> job = slots.render_slot->take()) {
    const double t_ms = ms_between(engine.started, job->captured);
    if (engine.enabled.load(std::memory_order_relaxed)) {
      const Instant start = now();
      if (job->frame.channels == 4) {
        std::shared_ptr<const core::LookParams> params = engine.params_now();
        run_eye_model(engine, *job, t_ms, params);
        auto renderer = must(engine.renderer.lock());
        if (*renderer) {
          engine.renderer_wants_frame.store((*renderer)->wants_frame(*params), std::memory_order_relaxed);
          (*renderer)->render(job->frame.pixels, static_cast<uint32_t>(job->frame.width),
                              static_cast<uint32_t>(job->frame.height), job->landmarks ? &*job->landmarks : nullptr,
                              job->mask ? &*job->mask : nullptr, *params, t_ms);
        } else {
          engine.renderer_wants_frame.store(false, std::memory_order_relaxed);
        }
      }
      job->times.eye_render_ms = ms_between(start, now());
    }
    job->times.output_ms = ms_between(job->captured, now());
    auto processed = std::make_shared<const Frame>(std::move(job->frame));

    if (vcam) {
      {
        std::lock_guard guard(vcam->lock);
        vcam->shared.frame = std::make_pair(job->captured, processed);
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
    append_timing(engine.timing_window, now(), job->times);
    auto log = must(engine.timing_log.lock());
    if (*log) (*log)->push_back(job->times);
  }
  signal_stages(slots);
}

}  // namespace vz::engine
