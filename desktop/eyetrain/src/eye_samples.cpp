#include "vz/eyetrain/eye_samples.h"

#include <algorithm>
#include <cmath>

#include "vz/engine/eye_run.h"
#include "vz/engine/eyetune.h"
#include "vz/engine/face_tracker.h"

namespace vz::eyetrain {

namespace {

constexpr double kFrameMatchMs = 16;

struct Vec {
  float x = 0, y = 0;
};
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
float dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }

Vec point(std::span<const float> l, std::size_t i) { return {l[2 * i], l[2 * i + 1]}; }

// The frame of one eye's crop: centre, unit axis and normal, size in pixels, mirror.
struct CropFrame {
  Vec centre, axis, normal;
  float width = 0, height = 0;
  bool mirrored = false;

  CropPoint units(Vec p) const {
    const Vec d = p - centre;
    const float s = dot(d, axis) / width;
    return {0.5f + (mirrored ? -s : s), 0.5f + dot(d, normal) / height};
  }
};

CropFrame crop_frame(Vec a, Vec b, bool mirrored) {
  const Vec left = b.x < a.x ? b : a, right = b.x < a.x ? a : b;
  const Vec d = right - left;
  const float w = std::max(std::hypot(d.x, d.y), 1.0f);
  CropFrame f;
  f.axis = {d.x / w, d.y / w};
  f.normal = {-f.axis.y, f.axis.x};
  f.centre = {(a.x + b.x) / 2, (a.y + b.y) / 2};
  f.width = 2.2f * w;
  f.height = f.width / 2;
  f.mirrored = mirrored;
  return f;
}

void cut_crop(const CropFrame& f, std::span<const std::uint8_t> rgb, std::uint32_t width, std::uint32_t height,
              std::uint8_t* out) {
  for (std::size_t r = 0; r < kCropHeight; ++r) {
    const float v = f.height * ((static_cast<float>(r) + 0.5f) / kCropHeight - 0.5f);
    for (std::size_t k = 0; k < kCropWidth; ++k) {
      float h = f.width * ((static_cast<float>(k) + 0.5f) / kCropWidth - 0.5f);
      if (f.mirrored) h = -h;
      const float x = f.centre.x + h * f.axis.x + v * f.normal.x;
      const float y = f.centre.y + h * f.axis.y + v * f.normal.y;
      const std::array<float, 3> c = engine::sample_bilinear(rgb, width, height, 3, x, y);
      for (std::size_t ch = 0; ch < 3; ++ch) {
        const float value = std::clamp(c[ch] + 0.5f, 0.0f, 255.0f);
        *out++ = static_cast<std::uint8_t>(std::min(std::trunc(value), 255.0f));
      }
    }
  }
}

}  // namespace

bool collect_eye_samples(EyeSampleContext& context, std::span<const std::uint8_t> rgb, std::uint32_t width,
                         std::uint32_t height, double t) {
  const engine::Take& take = context.take;
  if (take.end_ms > 0 && context.progress) {
    context.progress(static_cast<float>(std::clamp(t / take.end_ms, 0.0, 1.0)));
  }
  const uint8_t bin = engine::eyetune_bin(take, t);
  bool screen = false;
  if (bin == engine::kBinCameraTrain) {
    screen = false;
  } else if (bin == engine::kBinScreenTrain) {
    screen = true;
  } else if (bin == engine::kBinTurnTrain) {
    // Every second turn frame, the first one included.
    if (context.turn_frames++ % 2 == 1) return true;
  } else {
    return t < take.end_ms;
  }

  const engine::TakeFrame* record = engine::find_take_frame(take.frames, t, kFrameMatchMs);
  if (!record || !record->landmarks || record->landmarks->size() < engine::kLandmarkValues) return true;
  std::array<float, engine::kLandmarkValues> values;
  std::copy_n(record->landmarks->begin(), engine::kLandmarkValues, values.begin());
  const std::span<const float> l(values);
  if (!engine::eyes_open(l)) return true;  // NaN is not open either

  engine::FaceLandmarks landmarks;
  landmarks.points.assign(values.begin(), values.end());
  const std::array<float, 4> gaze = engine::fit_face_pose(landmarks);
  static constexpr std::size_t kCorners[2][2] = {{33, 133}, {263, 362}};
  EyeSamples& out = context.samples;
  for (int eye = 0; eye < 2; ++eye) {
    const CropFrame f = crop_frame(point(l, kCorners[eye][0]), point(l, kCorners[eye][1]), eye == 1);
    const CropPoint target = f.units({gaze[2 * eye], gaze[2 * eye + 1]});
    const Vec i468 = point(l, 468), i473 = point(l, 473);
    const Vec d468 = i468 - f.centre, d473 = i473 - f.centre;
    const CropPoint iris = f.units(dot(d473, d473) < dot(d468, d468) ? i473 : i468);
    if (screen) {
      out.screen_offsets.push_back({iris[0] - target[0], iris[1] - target[1]});
      continue;
    }
    const std::size_t at = out.crops.size();
    out.crops.resize(at + kCropBytes);
    cut_crop(f, rgb, width, height, out.crops.data() + at);
    out.target_points.push_back(target);
    out.iris_points.push_back(iris);
  }
  if (bin == engine::kBinCameraTrain) context.eye_points.push_back(engine::eye_axis_coords(l));
  return true;
}

}  // namespace vz::eyetrain
