#include "vz/engine/eye_measure.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "vz/engine/eye_run.h"
#include "vz/engine/eyetune.h"
#include "vz/engine/face_tracker.h"

namespace vz::engine {

namespace {

constexpr double kFaceMatchMs = 16;

struct Pt {
  float x, y;
};

Pt point(std::span<const float> l, std::size_t i) { return {l[2 * i], l[2 * i + 1]}; }
float dist(Pt a, Pt b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Pearson's r, 0 for fewer than 3 pairs or a flat side.
float correlation(std::span<const std::array<float, 2>> pairs) {
  if (pairs.size() < 3) return 0;
  double mx = 0, my = 0;
  for (const auto& p : pairs) mx += p[0], my += p[1];
  mx /= static_cast<double>(pairs.size());
  my /= static_cast<double>(pairs.size());
  double sxy = 0, sxx = 0, syy = 0;
  for (const auto& p : pairs) {
    const double dx = p[0] - mx, dy = p[1] - my;
    sxy += dx * dy, sxx += dx * dx, syy += dy * dy;
  }
  if (sxx < 1e-12 || syy < 1e-12) return 0;
  return static_cast<float>(sxy / std::sqrt(sxx * syy));
}

// The median distance of a list from the centre; `fallback` when either list is empty.
float spread(std::span<const EyePoints> list, std::span<const EyePoints> camera, const EyePoints& centre,
             float fallback) {
  if (list.empty() || camera.empty()) return fallback;
  std::vector<EyePointPair> records;
  records.reserve(list.size());
  for (const EyePoints& p : list) records.push_back({EyePoint{p[0], p[1]}, EyePoint{p[2], p[3]}});
  return eyetune_median({centre[0], centre[1]}, {centre[2], centre[3]}, records);
}

}  // namespace

bool total_order_less(float a, float b) {
  auto key = [](float v) {
    const auto bits = std::bit_cast<int32_t>(v);
    return bits < 0 ? bits ^ INT32_MAX : bits;
  };
  return key(a) < key(b);
}

float eye_openness(std::span<const float> l) {
  const float r1 = dist(point(l, 159), point(l, 145)) / std::max(dist(point(l, 133), point(l, 33)), 1e-6f);
  const float r2 = dist(point(l, 386), point(l, 374)) / std::max(dist(point(l, 362), point(l, 263)), 1e-6f);
  if (std::isnan(r1) || std::isnan(r2)) return std::nanf("");
  return std::min(r1, r2);
}

EyePoints eye_axis_coords(std::span<const float> l) {
  FaceLandmarks landmarks;
  landmarks.points.assign(l.begin(), l.begin() + kLandmarkValues);
  const std::array<float, 4> reference = fit_face_pose(landmarks);
  EyePoints out{};
  static constexpr std::size_t kCorners[2][2] = {{33, 133}, {263, 362}};
  for (int eye = 0; eye < 2; ++eye) {
    const Pt a = point(l, kCorners[eye][0]), b = point(l, kCorners[eye][1]);
    const Pt right = a.x > b.x ? a : b, left = a.x > b.x ? b : a;
    const float len = std::max(dist(left, right), 1.0f);
    const float ux = (right.x - left.x) / len, uy = (right.y - left.y) / len;
    const Pt m{(a.x + b.x) / 2, (a.y + b.y) / 2};
    const Pt i468 = point(l, 468), i473 = point(l, 473);
    const Pt iris = dist(i473, m) < dist(i468, m) ? i473 : i468;
    const Pt r{reference[2 * eye], reference[2 * eye + 1]};
    auto along = [&](Pt q) { return ux * (q.x - m.x) + uy * (q.y - m.y); };
    auto across = [&](Pt q) { return uy * (q.x - m.x) - ux * (q.y - m.y); };
    const float sign = eye == 0 ? 1.0f : -1.0f;
    out[2 * eye] = sign * (along(iris) - along(r)) / (2.2f * len);
    out[2 * eye + 1] = (across(r) - across(iris)) / (1.1f * len);
  }
  return out;
}

EyePoints median_eye_points(std::span<const EyePoints> points) {
  EyePoints out{};
  if (points.empty()) return out;
  std::vector<float> column(points.size());
  for (std::size_t c = 0; c < 4; ++c) {
    for (std::size_t i = 0; i < points.size(); ++i) column[i] = points[i][c];
    auto middle = column.begin() + static_cast<std::ptrdiff_t>(points.size() / 2);
    std::nth_element(column.begin(), middle, column.end(), total_order_less);
    out[c] = *middle;
  }
  return out;
}

const TakeFrame* find_take_frame(std::span<const TakeFrame> frames, double t, double tolerance) {
  const auto found =
      std::partition_point(frames.begin(), frames.end(), [&](const TakeFrame& f) { return f.t_ms < t - tolerance; });
  if (found == frames.end() || !(std::abs(found->t_ms - t) < tolerance)) return nullptr;
  return &*found;
}

EyeSummary take_summary(const Take& take) {
  EyeSummary s;
  s.frames = static_cast<std::uint32_t>(take.frames.size());
  if (!take.frames.empty()) s.seconds = static_cast<float>(take.frames.back().t_ms / 1000.0);
  std::uint64_t faces_all = 0, faces_in_segments = 0;
  std::uint64_t counts[3] = {0, 0, 0};  // camera, turn, screen
  std::vector<EyePoints> lists[3];
  std::vector<std::array<float, 2>> follow_x, follow_y;
  for (const TakeFrame& frame : take.frames) {
    const double t = frame.t_ms;
    const TakeFrame* match = find_take_frame(take.frames, t, kFaceMatchMs);
    const bool face = match && match->landmarks && match->landmarks->size() >= kLandmarkValues;
    if (face) ++faces_all;
    const uint8_t bin = eyetune_bin(take, t);
    if (bin == kBinNone) continue;
    const std::size_t group = bin / 2;
    ++counts[group];
    if (!face) continue;
    ++faces_in_segments;
    const std::span<const float> l(match->landmarks->data(), kLandmarkValues);
    if (!eyes_open(l)) continue;
    const EyePoints p = eye_axis_coords(l);
    lists[group].push_back(p);
    if (bin != kBinScreenTrain && bin != kBinScreenHeldOut) continue;
    const auto seg =
        std::find_if(take.segs.begin(), take.segs.end(), [t](const Seg& g) { return g.from_ms <= t && t < g.to_ms; });
    if (seg == take.segs.end() || !seg->dot) continue;
    const double start = seg->from_ms + 700;
    const double along = std::clamp((t - start) / std::max(seg->to_ms - start, 1.0), 0.0, 1.0);
    const DotPath& dot = *seg->dot;
    const auto at = [&](int axis) { return static_cast<float>(dot[0][axis] + (dot[1][axis] - dot[0][axis]) * along); };
    follow_x.push_back({(p[0] + p[2]) / 2, at(0)});
    follow_y.push_back({(p[1] + p[3]) / 2, at(1)});
  }
  const EyePoints centre = median_eye_points(lists[0]);
  const std::uint64_t in_segments = counts[0] + counts[1] + counts[2];
  s.face = in_segments > 0
               ? static_cast<float>(static_cast<double>(faces_in_segments) / static_cast<double>(in_segments))
               : static_cast<float>(static_cast<double>(faces_all) /
                                    static_cast<double>(std::max<std::size_t>(take.frames.size(), 1)));
  auto share = [&](std::size_t g) {
    return static_cast<float>(static_cast<double>(lists[g].size()) /
                              static_cast<double>(std::max<std::uint64_t>(counts[g], 1)));
  };
  s.cam_open = share(0);
  s.cam_spread = spread(lists[0], lists[0], centre, 1.0f);
  s.turn_open = share(1);
  s.turn_spread = spread(lists[1], lists[0], centre, 0.0f);
  s.screen_open = share(2);
  s.screen_off = spread(lists[2], lists[0], centre, 0.0f);
  s.dot_follow = std::max(std::abs(correlation(follow_x)), std::abs(correlation(follow_y)));
  return s;
}

}  // namespace vz::engine
