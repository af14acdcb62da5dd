#include "track_stage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "vz/engine/coach.h"

namespace vz::engine {

namespace {

Instant now() { return std::chrono::steady_clock::now(); }

// From the head detector's box (x0, y0, x1, y1), of width w = x1 - x0, to the head frame the
// smoother follows: the frame's top lies kHeadTopPerBoxWidth x w above the box's top edge, and the
// frame is kHeadSizePerBoxWidth x w across (the measurement carries half of that). Both are ratios
// to the box's width, so they hold at any distance from the camera.
constexpr double kHeadTopPerBoxWidth = 0.3255755611453488;
constexpr double kHeadSizePerBoxWidth = 2.0610606580766158;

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

TrackInputs track_inputs(Engine& engine, HeadDetector& head, FaceTracker& tracker, StudentSize& size) {
  return {head, tracker, engine.started, engine.enabled, engine.face_hook, size};
}

TrackStage::TrackStage(TrackInputs inputs)
    : in_(inputs), head_helper_("vz-head", [&head = inputs.head](const Frame* frame) { return head.detect(*frame); }) {}

std::expected<TrackedFrame, std::string> TrackStage::process(const RingEntry& entry, uint64_t number) {
  const Instant t0 = now();
  const int64_t time_ms = tracker_time(number, last_time_);
  last_time_ = time_ms;

  TrackedFrame tracked;
  tracked.captured = entry.captured;
  tracked.frame = entry.frame;
  tracked.number = number;
  tracked.latency_ms = entry.latency_ms;

  if (!in_.enabled.load(std::memory_order_relaxed)) {
    state_ = State{};
    in_.head.reset();
    tracked.has_last_seen = state_.head.has_last_seen;
    tracked.last_seen = state_.head.last_seen;
    tracked.seen_count = state_.head.seen_count;
    tracked.published = now();
    tracked.track_ms = ms_between(t0, tracked.published);
    return tracked;
  }

  const Frame& frame = *entry.frame;
  auto head_job = head_helper_.hand(&frame);
  const Instant tracker_start = now();
  Result<std::optional<FaceLandmarks>> face = track_face(in_.tracker, frame, time_ms);
  tracked.landmarks_ms = ms_between(tracker_start, now());
  Result<HeadDetection> detection = head_job.wait();
  if (!detection) return std::unexpected(detection.error().message);
  if (!face) return std::unexpected(face.error().message);
  tracked.head_ms = detection->elapsed_ms;

  const HeadBox& box = detection->box;
  const bool finite = std::isfinite(box[0]) && std::isfinite(box[1]) && std::isfinite(box[2]) && std::isfinite(box[3]);
  HeadSmoother::Output output;
  if (detection->found && finite) {
    const double w = static_cast<double>(box[2]) - box[0];
    output =
        state_.smoother.update(std::array<double, 3>{(static_cast<double>(box[0]) + box[2]) / 2,
                                                     box[1] - kHeadTopPerBoxWidth * w, kHeadSizePerBoxWidth * w / 2},
                               static_cast<double>(time_ms));
  } else {
    output = state_.smoother.update(std::nullopt, static_cast<double>(time_ms));
  }
  state_.head.update(detection->found && finite, number);

  if (state_.previous && state_.previous->valid) {
    tracked.crop_cx = state_.previous->x;
    tracked.head_known = true;
  } else {
    tracked.crop_cx = output.x;
    tracked.head_known = output.valid;
  }
  if (output.valid) state_.previous = output;
  tracked.has_last_seen = state_.head.has_last_seen;
  tracked.last_seen = state_.head.last_seen;
  tracked.seen_count = state_.head.seen_count;

  if (*face) {
    FaceLandmarks points;
    points.points.assign(kLandmarkValues, 0.0f);
    const std::size_t n = std::min((*face)->points.size(), kLandmarkValues);
    std::copy_n((*face)->points.begin(), n, points.points.begin());
    tracked.landmarks = std::move(points);
  }

  auto hook = *must(in_.face_hook.lock());
  if (hook && *hook) {
    const StudentSizeValue current_size = *must(in_.size.lock());
    const CoachSample sample = coach_sample(tracked, detection->found && finite ? &*detection : nullptr,
                                            state_.head.fade.value, current_size,
                                            ms_between(in_.started, backdate(tracked.captured, tracked.latency_ms)));
    (*hook)(sample);
  }
  tracked.published = now();
  tracked.track_ms = ms_between(t0, tracked.published);
  return tracked;
}

}  // namespace vz::engine
