#include "vz/engine/eyetune.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>

#include "vz/engine/convert.h"
#include "vz/engine/eye_measure.h"
#include "vz/engine/eye_run.h"

namespace vz::engine {

namespace {

constexpr double kSettleMs = 700;
constexpr double kTrainShare = 0.75;
constexpr double kFrameMatchMs = 16;
constexpr float kMinOpenness = 0.2f;

// [start, stop) split at 75%: the first bin before, the second after; outside it none.
uint8_t split_bin(double t, double start, double stop, uint8_t train, uint8_t held_out) {
  if (!(start <= t && t < stop)) return kBinNone;
  return t < start + kTrainShare * (stop - start) ? train : held_out;
}

float openness(const FaceLandmarks& l) { return eye_openness(l.points); }

bool all_finite(std::span<const float> values) {
  return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
}

// Of the two irises, the one nearer to the midpoint of the eye's corners (468 on a tie).
EyePoint iris_of(const FaceLandmarks& l, int eye) {
  const size_t a = eye == 0 ? 33 : 263, b = eye == 0 ? 133 : 362;
  const float cx = (l.x(a) + l.x(b)) / 2, cy = (l.y(a) + l.y(b)) / 2;
  const float d468 = std::hypot(l.x(468) - cx, l.y(468) - cy);
  const float d473 = std::hypot(l.x(473) - cx, l.y(473) - cy);
  const size_t iris = d473 < d468 ? 473 : 468;
  return {l.x(iris), l.y(iris)};
}

EyePoint normalised(const EyePatch& patch, EyePoint p) {
  const auto [px, py] = patch.to_patch(p[0], p[1]);
  return {px / kEyePatchWidth, py / kEyePatchHeight};
}

float length(float x, float y) { return std::hypot(x, y); }

std::vector<float> record_column(std::span<const std::array<float, 4>> records, size_t column) {
  std::vector<float> out;
  out.reserve(records.size());
  for (const auto& r : records) out.push_back(r[column]);
  return out;
}

void check_axis(int axis) {
  if (axis != 0 && axis != 1) throw std::out_of_range("eyetune axis " + std::to_string(axis) + " is not 0 or 1");
}

}  // namespace

uint8_t eyetune_bin(const Take& take, double t) {
  if (take.windows) {
    static constexpr uint8_t kWindowBins[4] = {kBinCameraTrain, kBinCameraHeldOut, kBinScreenTrain, kBinScreenHeldOut};
    for (size_t i = 0; i < 4; ++i) {
      const TakeWindow& w = (*take.windows)[i];
      if (w.from_ms <= t && t < w.to_ms) return kWindowBins[i];
    }
    return kBinNone;
  }
  if (take.segs.empty()) {
    const double c = take.cue_ms, e = take.end_ms;
    if (kSettleMs <= t && t < c) return split_bin(t, kSettleMs, c, kBinCameraTrain, kBinCameraHeldOut);
    return split_bin(t, c + kSettleMs, e, kBinScreenTrain, kBinScreenHeldOut);
  }
  const auto seg =
      std::find_if(take.segs.begin(), take.segs.end(), [t](const Seg& s) { return s.from_ms <= t && t < s.to_ms; });
  if (seg == take.segs.end()) return kBinNone;
  double skip = 0;
  uint8_t train = kBinNone, held_out = kBinNone;
  switch (seg->kind) {
    case SegKind::kCamera: skip = kSettleMs, train = kBinCameraTrain, held_out = kBinCameraHeldOut; break;
    case SegKind::kTurn: skip = 0, train = kBinTurnTrain, held_out = kBinTurnHeldOut; break;
    case SegKind::kDot:
    case SegKind::kScreen: skip = kSettleMs, train = kBinScreenTrain, held_out = kBinScreenHeldOut; break;
    default: return kBinNone;
  }
  return split_bin(t, seg->from_ms + skip, std::min(seg->to_ms, take.end_ms), train, held_out);
}

std::optional<FaceLandmarks> landmarks_from_values(const core::Json& value) {
  if (!value.is_array() || value.size() < kLandmarkValues) return std::nullopt;
  FaceLandmarks out;
  out.points.reserve(kLandmarkValues);
  for (size_t i = 0; i < kLandmarkValues; ++i) {
    const core::Json& v = value[i];
    if (!v.is_number()) return std::nullopt;
    out.points.push_back(static_cast<float>(v.get<double>()));
  }
  return out;
}

bool eyetune_score_frame(TuneContext& context, uint64_t width, uint64_t height, std::span<const uint8_t> rgb,
                         double t) {
  const uint8_t bin = eyetune_bin(context.take, t);
  if (bin != kBinCameraHeldOut && bin != kBinTurnHeldOut && bin != kBinScreenHeldOut) return t < context.take.end_ms;

  // The frame recorded nearest after t - 16 ms; its landmarks are what the model is run with.
  const std::vector<TakeFrame>& frames = context.take.frames;
  const TakeFrame* recorded = find_take_frame(frames, t, kFrameMatchMs);
  if (!recorded) return true;
  if (!recorded->landmarks || recorded->landmarks->size() < kLandmarkValues) return true;
  FaceLandmarks r;
  r.points.assign(recorded->landmarks->begin(), recorded->landmarks->begin() + kLandmarkValues);
  // A recorded value beyond f32 would turn every measurement into NaN: such a frame can't be measured.
  if (!all_finite(r.points) || openness(r) < kMinOpenness) return true;

  if (bin != context.last_bin) {  // each new cue part starts at full strength
    context.model.strength = 1.0f;
    context.model.last_t.reset();
    context.last_bin = bin;
  }
  Frame frame = convert_channels(Frame(std::vector<uint8_t>(rgb.begin(), rgb.end()), width, height, 3), 4);
  if (auto ran = context.model.run(frame.pixels, width, height, &r, 1.0f, t); !ran) {
    context.error = ran.error();
    return false;
  }
  auto tracked = track_face(context.tracker, convert_channels(frame, 3), static_cast<int64_t>(t));
  if (!tracked) {
    context.error = tracked.error();
    return false;
  }
  if (!*tracked) return true;
  const FaceLandmarks& p = **tracked;
  if (p.points.size() < kLandmarkValues || !all_finite(std::span(p.points).first(kLandmarkValues)) ||
      openness(p) < kMinOpenness) {
    return true;
  }

  const std::array<float, 4> g = fit_face_pose(r);
  for (int eye = 0; eye < 2; ++eye) {
    const EyePatch patch = eye_patch(r, eye);
    const EyePoint moved = normalised(patch, iris_of(p, eye));
    if (bin == kBinScreenHeldOut) {
      const EyePoint target = normalised(patch, {g[2 * eye], g[2 * eye + 1]});
      const auto& offset = context.screen_offsets[eye];
      context.screen_errors.push_back(length(moved[0] - target[0] - offset[0], moved[1] - target[1] - offset[1]));
    } else {
      const EyePoint before = normalised(patch, iris_of(r, eye));
      context.camera_errors.push_back(length(moved[0] - before[0], moved[1] - before[1]));
    }
  }
  return true;
}

std::pair<bool, std::string> eyetune_verdict(const std::optional<EyeScore>& stock, const std::optional<EyeScore>& own) {
  if (!stock || !own) return {false, "kept c2: too few held-out frames to score"};
  if (own->screen < stock->screen && own->camera < stock->camera) {
    return {true, fmt::format("own model better: screen {:.4f} < {:.4f}, at camera {:.4f} < {:.4f}", own->screen,
                              stock->screen, own->camera, stock->camera)};
  }
  return {false, fmt::format("kept c2: screen {:.4f} vs c2 {:.4f}, at camera {:.4f} vs c2 {:.4f}", own->screen,
                             stock->screen, own->camera, stock->camera)};
}

float eyetune_median(EyePoint a, EyePoint b, std::span<const EyePointPair> records) {
  if (records.empty()) throw std::invalid_argument("eyetune_median needs at least one record");
  std::vector<float> distances;
  distances.reserve(2 * records.size());
  for (const EyePointPair& r : records) {
    distances.push_back(length(r[0][0] - a[0], r[0][1] - a[1]));
    distances.push_back(length(r[1][0] - b[0], r[1][1] - b[1]));
  }
  std::sort(distances.begin(), distances.end(), total_order_less);
  return distances[records.size()];
}

std::vector<float> eyetune_score_screen(std::span<const std::array<float, 4>> records, int axis) {
  check_axis(axis);
  return record_column(records, static_cast<size_t>(axis));
}

std::vector<float> eyetune_score_camera(std::span<const std::array<float, 4>> records, int axis) {
  check_axis(axis);
  return record_column(records, static_cast<size_t>(axis) + 2);
}

}  // namespace vz::engine
