#include "vz/graph/frame.h"

#include <time.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "vz/graph/regions.h"

namespace vz::graph {

struct GpuRenderer::Scratch {
  FaceFit fit;       // fit of the raw landmarks (smoothing)
  FaceFit face_fit;  // fit of the stabilised landmarks
  GraphOffsets offsets;
  ResolvedLook look;
  EyeContactFrame eyes;
  std::vector<Vertex> warp;
  std::vector<Vertex> uv;
  std::vector<Vertex> regions;
  std::vector<Op> ops;
};

GpuRenderer::GpuRenderer(std::unique_ptr<RenderSink> sink)
    : face_(std::make_unique<CanonicalFace>(canonical_face())),
      sink_(std::move(sink)),
      scratch_(std::make_unique<Scratch>()) {
  scratch_->warp.reserve(kGraphPointCount);
  scratch_->uv.reserve(kGraphPointCount);
  scratch_->regions.reserve(4000);
  scratch_->ops.reserve(8);
}

GpuRenderer::GpuRenderer(GpuRenderer&&) noexcept = default;
GpuRenderer& GpuRenderer::operator=(GpuRenderer&&) noexcept = default;
GpuRenderer::~GpuRenderer() = default;

void GpuRenderer::prepare_still() {
  state_ = FrameGraphState{};
  state_.time_set = true;
  state_.last_time_ms = 0;
  state_.look_fade = 1.0f;
}

namespace {

double monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

float S(float x) { return smooth01(x); }
float len(Vec2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }

// Landmark smoothing in canonical space: the fit of this frame carries position, size and rotation
// at once; only the face's shape is smoothed (small jitter damped to 30 % a frame, changes of a
// quarter unit or more followed at once).
void stabilise(FrameGraphState& s, const CanonicalFace& face, const Landmarks& lm, FaceFit& fit) {
  fit_canonical_face(face.points, lm, fit);
  const float det = fit.a * fit.e - fit.b * fit.d;
  if (det == 0.0f || !std::isfinite(det)) {
    // A face of no size has no canonical shape to smooth.
    s.has_smoothed = false;
    s.stabilised = lm;
    s.has_stabilised = true;
    return;
  }
  std::array<Vec2, kLandmarkCount> canonical;
  for (std::size_t i = 0; i < kLandmarkCount; ++i) {
    const float px = lm[i].x - fit.c, py = lm[i].y - fit.f;
    canonical[i] = {(fit.e * px - fit.b * py) / det, (-fit.d * px + fit.a * py) / det};
  }
  if (!s.has_smoothed) {
    s.smoothed = canonical;
    s.has_smoothed = true;
  }
  for (std::size_t i = 0; i < kLandmarkCount; ++i) {
    Vec2& sm = s.smoothed[i];
    const Vec2 delta{canonical[i].x - sm.x, canonical[i].y - sm.y};
    const float k = std::clamp(4.0f * len(delta), 0.3f, 1.0f);
    sm = {sm.x + k * delta.x, sm.y + k * delta.y};
    s.stabilised[i] = {fit.a * sm.x + fit.b * sm.y + fit.c, fit.d * sm.x + fit.e * sm.y + fit.f};
  }
  s.has_stabilised = true;
}

bool wants_whole_frame_gaussian(const ResolvedLook& l) {
  return l.blemish > 0 || l.even > 0 || l.glow > 0 || l.dark_circles > 0 || l.spots > 0 || l.laugh > 0 || l.crows > 0 ||
         l.undereye > 0 || l.forehead > 0 || l.neck > 0 || l.paint > 0 || l.finish != 0 || has_whole_frame_finish(l);
}

float signed_yaw(const Landmarks& lm) {
  const float d1 = len({lm[1].x - lm[234].x, lm[1].y - lm[234].y});
  const float d2 = len({lm[1].x - lm[454].x, lm[1].y - lm[454].y});
  return std::clamp(2.0f * (d1 - d2) / std::max(d1 + d2, 0.001f), -1.0f, 1.0f);
}

float iris_ring_radius(const Landmarks& lm, std::size_t centre) {
  float sum = 0;
  for (std::size_t i = 1; i <= 4; ++i) sum += len({lm[centre + i].x - lm[centre].x, lm[centre + i].y - lm[centre].y});
  return sum / 4.0f;
}

}  // namespace

std::expected<void, std::string> graph_frame(GpuRenderer& renderer, std::span<uint8_t> pixels, uint32_t w, uint32_t h,
                                             const Landmarks* landmarks, const OccluderMask* mask,
                                             const LookParams& params, double t) {
  // Everything below samples the frame, so a short buffer is refused before any of it runs.
  const uint64_t need = uint64_t(w) * uint64_t(h) * 4;
  if (uint64_t(pixels.size()) < need) {
    return std::unexpected(fmt::format("frame is {} bytes, {}x{} RGBA8 is {}", pixels.size(), w, h, need));
  }
  const double start = monotonic_ms();
  FrameGraphState& s = renderer.state_;
  GpuRenderer::Scratch& x = *renderer.scratch_;
  const CanonicalFace& face = *renderer.face_;

  // Time step.
  const double dt_ms = s.time_set ? std::clamp(t - s.last_time_ms, 0.0, 250.0) : 33.333;
  const float dt = static_cast<float>(dt_ms);
  s.time_set = true;
  s.last_time_ms = t;

  // Landmarks.
  float target = 0.0f;
  if (landmarks != nullptr) {
    stabilise(s, face, *landmarks, x.fit);
    target = 1.0f;
  } else {
    s.has_smoothed = false;
  }

  // Look fade over 200 ms.
  const float step = dt / 200.0f;
  s.look_fade = s.look_fade < target ? std::min(s.look_fade + step, 1.0f) : std::max(s.look_fade - step, target);

  // Resolve the look.
  ResolvedLook& look = x.look;
  resolve_look(params, look);
  const bool shape_neutral = look_is_neutral(look.face);
  const bool makeup_neutral = makeup_is_neutral(look);
  const float e = look.eye_contact;

  // Work test.
  const bool face_work = s.look_fade > 0.0f && s.has_stabilised &&
                         (!shape_neutral || !look.liquify_strokes.empty() || !makeup_neutral || e > 0.0f);
  const float F = face_work ? S(std::min(s.look_fade, 1.0f)) : 0.0f;
  if (!face_work && !has_whole_frame_finish(look)) {
    s.stats = {std::nullopt, monotonic_ms() - start, false};
    return {};
  }

  // Look fields.
  RenderInput in;
  Uniforms& u = in.uniforms;
  write_look_uniforms(look, F, u);

  x.warp.clear();
  x.uv.clear();
  x.regions.clear();
  x.ops.clear();
  bool warp_on = false, local_on = false;
  float margin = 0.0f;
  const Landmarks& lm = s.stabilised;

  if (face_work) {
    // Face geometry on the stabilised landmarks.
    FaceFit& fit = x.face_fit;
    fit_canonical_face(face.points, lm, fit);
    const float sc = fit.scale;
    float bx0 = INFINITY, by0 = INFINITY, bx1 = -INFINITY, by1 = -INFINITY;
    for (std::size_t i = kRing3; i < kGraphPointCount; ++i) {
      bx0 = std::min(bx0, std::clamp(fit.points[i].x, 0.0f, float(w)));
      by0 = std::min(by0, std::clamp(fit.points[i].y, 0.0f, float(h)));
      bx1 = std::max(bx1, std::clamp(fit.points[i].x, 0.0f, float(w)));
      by1 = std::max(by1, std::clamp(fit.points[i].y, 0.0f, float(h)));
    }
    u.bbox = {bx0, by0, bx1, by1};
    in.face_rect = {uint32_t(bx0), uint32_t(by0), std::max(uint32_t(bx1 - bx0), 1u), std::max(uint32_t(by1 - by0), 1u)};
    in.half_bilateral = {std::clamp(0.04375f * sc, 0.5f, 6.0f), 0.1f};
    in.quarter_bilateral = {std::clamp(0.09375f * sc, 0.5f, 10.0f), 0.085f};
    in.displacement_sigma = std::clamp(0.085f * sc, 1.0f, 12.0f);
    in.region_sigma = std::clamp(0.08f * sc, 0.8f, 10.0f);
    float eye_target = 0.0f;
    if (e > 0.0f) {
      eye_contact_geometry(lm, fit.yaw, dt, s.gaze, x.eyes);
      eye_target = x.eyes.target_strength;
    }
    move_eye_contact_fade(s.gaze, eye_target, dt);

    // Reshaping.
    if (!shape_neutral || !look.liquify_strokes.empty()) {
      warp_on = true;
      reshape_offsets(face, fit, look.face, F, x.offsets);
      for (std::size_t i = 0; i < kGraphPointCount; ++i) {
        const Vec2 o = x.offsets[i];
        x.warp.push_back({{fit.points[i].x + o.x, fit.points[i].y + o.y}, {-o.x, -o.y, 0, 1}, {}});
        margin = std::max(margin, len(o));
      }
      if (!look.liquify_strokes.empty()) {
        const std::array<float, 6> T = fit_face_template(lm);
        const float unit = std::sqrt(T[0] * T[0] + T[3] * T[3]);
        auto map = [&](Vec2 p) { return Vec2{T[0] * p.x + T[1] * p.y + T[2], T[3] * p.x + T[4] * p.y + T[5]}; };
        for (const Stroke& stroke : look.liquify_strokes) {
          const Vec2 c = map(stroke.points.front());
          const Vec2 last = map(stroke.points.back());
          Vec2 d{last.x - c.x, last.y - c.y};
          const float r = 1.5f * stroke.size * unit;
          const float dl = len(d);
          if (dl > 0.4f * r) d = {d.x * 0.4f * r / dl, d.y * 0.4f * r / dl};
          x.ops.push_back({1.0f, c.x, c.y, r, F * d.x, F * d.y, 0.0f, 0.0f});
          margin = std::max(margin, len(d));
        }
      }
      if (look.face[kEyesPupils] != 0.0f) {
        const float scale = std::clamp(0.28f * look.face[kEyesPupils] * F, -0.25f, 0.3f);
        for (const auto& [iris, mean] :
             {std::pair{std::size_t{468}, kEyeAMean}, std::pair{std::size_t{473}, kEyeBMean}}) {
          const float r = 1.05f * iris_ring_radius(lm, iris);
          x.ops.push_back(
              {2.0f, lm[iris].x + x.offsets[mean].x, lm[iris].y + x.offsets[mean].y, r, 0.0f, 0.0f, scale, 0.0f});
          margin = std::max(margin, 1.8f * r * std::abs(scale) / std::max(1.0f + scale, 0.5f));
        }
      }
      in.warp_mesh = std::span<const Vertex>(x.warp);
    }

    // Face-local stages.
    if (!makeup_neutral || e > 0.0f) {
      local_on = true;
      for (std::size_t i = 0; i < kGraphPointCount; ++i) {
        x.uv.push_back({fit.points[i], {face.points[i].x, face.points[i].y, i < kRing1 ? 1.0f : 0.0f, 1.0f}, {}});
      }
      in.uv_mesh = std::span<const Vertex>(x.uv);
      face_regions(lm, look.paint_strokes, fit_face_template(lm), x.regions);
      const ColourSamples samples = colour_samples(pixels, w, h, lm);
      u.skin = {samples.skin.x, samples.skin.y, samples.skin.z, 0};
      u.lips2.y = samples.lips.x;
      u.lips2.z = samples.lips.y;
      u.lips2.w = samples.lips.z;
      if (e > 0.0f) {
        eye_contact_uniforms(pixels, w, h, lm, x.eyes, e, s.gaze.fade, F, u);
      } else {
        landmark_iris_uniforms(lm, u);
      }
      u.contour.w = signed_yaw(lm);
    }
  } else {
    move_eye_contact_fade(s.gaze, 0.0f, dt);
  }

  // Occluder square.
  update_occluder(s.occluder, mask, landmarks != nullptr, dt);
  if (face_work && pack_occluder(s.occluder, warp_on, warp_on ? margin : 0.0f, u)) {
    in.occluder_pixels = std::span<const uint8_t>(s.occluder.packed);
    in.occluder_side = s.occluder.side;
  }

  // Geometric fields; frames without face work draw the whole-frame finish only.
  u.size = {float(w), float(h), 1.0f / float(w), 1.0f / float(h)};
  if (face_work) {
    u.face = {x.face_fit.scale, warp_on ? 1.0f : 0.0f, 1.0f, local_on ? 1.0f : 0.0f};
  } else {
    u.face = {};
    u.bbox = {};
    in.face_rect = {0, 0, w, h};
    in.half_bilateral = {1.0f, 0.06f};
    in.quarter_bilateral = {2.0f, 0.05f};
    in.displacement_sigma = 2.0f;
    in.region_sigma = 2.0f;
  }
  in.ops = x.ops;
  in.region_vertices = x.regions;
  in.whole_frame_sigma = std::max(float(h) / 160.0f, 3.0f);
  in.whole_frame_wanted = wants_whole_frame_gaussian(look);

  // Draw.
  auto drawn = renderer.sink_->render_frame(pixels, w, h, in);
  if (!drawn) return drawn;
  s.stats = {renderer.sink_->last_gpu_ms(), monotonic_ms() - start, true};
  return {};
}

}  // namespace vz::graph
