#include "vz/test_graph/synthetic_face.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "vz/core/json.h"

namespace vz::test_graph {
namespace {

using graph::kEyeRingA;
using graph::kEyeRingB;

template <std::size_t N>
Vec2 canonical_mean(const std::array<uint16_t, N>& ring) {
  const auto& c = graph::canonical_face().points;
  float sx = 0, sy = 0;
  for (uint16_t i : ring) {
    sx += c[i].x;
    sy += c[i].y;
  }
  return {sx / N, sy / N};
}

void fill_polygon(Picture& pic, const std::vector<Vec2>& poly, std::array<uint8_t, 3> colour) {
  float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
  for (Vec2 p : poly) {
    x0 = std::min(x0, p.x);
    y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x);
    y1 = std::max(y1, p.y);
  }
  const int ix0 = std::max(0, int(std::floor(x0))), iy0 = std::max(0, int(std::floor(y0)));
  const int ix1 = std::min(int(pic.width) - 1, int(std::ceil(x1)));
  const int iy1 = std::min(int(pic.height) - 1, int(std::ceil(y1)));
  for (int y = iy0; y <= iy1; ++y) {
    for (int x = ix0; x <= ix1; ++x) {
      if (!inside_polygon(poly, x + 0.5f, y + 0.5f)) continue;
      uint8_t* px = &pic.rgba[(std::size_t(y) * pic.width + x) * 4];
      px[0] = colour[0];
      px[1] = colour[1];
      px[2] = colour[2];
    }
  }
}

template <std::size_t N>
std::vector<Vec2> ring_polygon(const Landmarks& lm, const std::array<uint16_t, N>& ring) {
  std::vector<Vec2> poly;
  for (uint16_t i : ring) poly.push_back(lm[i]);
  return poly;
}

std::vector<Vec2> disc(Vec2 c, float r) {
  std::vector<Vec2> poly;
  for (int k = 0; k < 32; ++k) {
    const float a = float(k) * 6.2831853f / 32.0f;
    poly.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
  }
  return poly;
}

}  // namespace

bool inside_polygon(const std::vector<Vec2>& poly, float x, float y) {
  bool in = false;
  for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const Vec2 a = poly[i], b = poly[j];
    if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) in = !in;
  }
  return in;
}

bool on_lips(const Landmarks& lm, uint32_t x, uint32_t y) {
  const float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
  return inside_polygon(ring_polygon(lm, graph::kOuterLipRing), cx, cy) &&
         !inside_polygon(ring_polygon(lm, graph::kInnerLipRing), cx, cy);
}

Vec2 pose_map(const FacePose& pose, Vec2 p) {
  const float X = p.x, Y = pose.flip_y ? -p.y : p.y;
  const float c = std::cos(pose.angle), s = std::sin(pose.angle);
  return {pose.shift.x + pose.scale * (c * X - s * Y), pose.shift.y + pose.scale * (s * X + c * Y)};
}

Landmarks synthetic_landmarks(const FacePose& pose) {
  const auto& canonical = graph::canonical_face().points;
  std::array<Vec2, graph::kMeshPointCount> pts;
  for (std::size_t i = 0; i < graph::kMeshPointCount; ++i) pts[i] = canonical[i];
  // Eyes open and close about each eye's centre line.
  for (const auto* ring : {&kEyeRingA, &kEyeRingB}) {
    const Vec2 m = ring == &kEyeRingA ? canonical_mean(kEyeRingA) : canonical_mean(kEyeRingB);
    for (uint16_t i : *ring) pts[i].y = m.y + (pts[i].y - m.y) * pose.eye_open;
  }
  for (Vec2& p : pts) {
    if (p.x > 0.0f) p.x *= pose.narrow;
  }
  Landmarks lm;
  for (std::size_t i = 0; i < graph::kMeshPointCount; ++i) lm[i] = pose_map(pose, pts[i]);
  auto iris = [&](std::size_t centre, Vec2 canonical_centre) {
    Vec2 cc = canonical_centre;
    if (cc.x > 0.0f) cc.x *= pose.narrow;
    const Vec2 c = pose_map(pose, cc);
    const float q = pose.iris_radius;
    lm[centre] = c;
    lm[centre + 1] = {c.x + q, c.y};
    lm[centre + 2] = {c.x, c.y - q};
    lm[centre + 3] = {c.x - q, c.y};
    lm[centre + 4] = {c.x, c.y + q};
  };
  iris(468, canonical_mean(kEyeRingA));
  iris(473, canonical_mean(kEyeRingB));
  return lm;
}

Picture painted_face(const Landmarks& lm, uint32_t width, uint32_t height) {
  Picture pic{width, height, std::vector<uint8_t>(std::size_t(width) * height * 4)};
  for (std::size_t i = 0; i < pic.rgba.size(); i += 4) {
    pic.rgba[i] = 60;
    pic.rgba[i + 1] = 80;
    pic.rgba[i + 2] = 110;
    pic.rgba[i + 3] = 255;
  }
  fill_polygon(pic, ring_polygon(lm, graph::kFaceOval), {224, 172, 140});
  const std::array<uint16_t, 10> brow_a = {46, 53, 52, 65, 55, 107, 66, 105, 63, 70};
  const std::array<uint16_t, 10> brow_b = {276, 283, 282, 295, 285, 336, 296, 334, 293, 300};
  fill_polygon(pic, ring_polygon(lm, brow_a), {70, 50, 40});
  fill_polygon(pic, ring_polygon(lm, brow_b), {70, 50, 40});
  fill_polygon(pic, ring_polygon(lm, graph::kOuterLipRing), {180, 80, 90});
  fill_polygon(pic, ring_polygon(lm, graph::kInnerLipRing), {40, 20, 20});
  fill_polygon(pic, ring_polygon(lm, kEyeRingA), {240, 240, 235});
  fill_polygon(pic, ring_polygon(lm, kEyeRingB), {240, 240, 235});
  for (std::size_t centre : {std::size_t{468}, std::size_t{473}}) {
    const Vec2 c = lm[centre];
    const float q = std::hypot(lm[centre + 1].x - c.x, lm[centre + 1].y - c.y);
    fill_polygon(pic, disc(c, std::max(q, 1.0f)), {90, 60, 40});
  }
  return pic;
}

void paint_disc(Picture& picture, Vec2 centre, float radius, std::array<uint8_t, 3> colour) {
  fill_polygon(picture, disc(centre, radius), colour);
}

graph::LookParams look_from_json(std::string_view json) {
  graph::LookParams look;
  auto parsed = core::parse_json(json);
  if (!parsed) {
    ADD_FAILURE() << "bad look JSON: " << parsed.error().message;
    return look;
  }
  for (auto it = parsed->begin(); it != parsed->end(); ++it) look.set(it.key(), it.value());
  return look;
}

std::expected<void, std::string> FakeRenderSink::render_frame(std::span<uint8_t> pixels, uint32_t w, uint32_t h,
                                                              const graph::RenderInput& in) {
  (void)pixels;
  (void)w;
  (void)h;
  RecordedFrame r;
  r.ops.assign(in.ops.begin(), in.ops.end());
  r.uniforms = in.uniforms;
  if (in.warp_mesh) r.warp_mesh.emplace(in.warp_mesh->begin(), in.warp_mesh->end());
  if (in.uv_mesh) r.uv_mesh.emplace(in.uv_mesh->begin(), in.uv_mesh->end());
  r.region_vertices.assign(in.region_vertices.begin(), in.region_vertices.end());
  r.face_rect = in.face_rect;
  if (in.occluder_pixels) r.occluder_pixels.emplace(in.occluder_pixels->begin(), in.occluder_pixels->end());
  r.occluder_side = in.occluder_side;
  r.half_bilateral = in.half_bilateral;
  r.quarter_bilateral = in.quarter_bilateral;
  r.displacement_sigma = in.displacement_sigma;
  r.region_sigma = in.region_sigma;
  r.whole_frame_sigma = in.whole_frame_sigma;
  r.whole_frame_wanted = in.whole_frame_wanted;
  log_->frames.push_back(std::move(r));
  if (log_->fail_with) return std::unexpected(*log_->fail_with);
  return {};
}

graph::RenderInput RecordedFrame::input() const {
  graph::RenderInput in;
  in.ops = ops;
  in.uniforms = uniforms;
  if (warp_mesh) in.warp_mesh = *warp_mesh;
  if (uv_mesh) in.uv_mesh = *uv_mesh;
  in.region_vertices = region_vertices;
  in.face_rect = face_rect;
  in.occluder_side = occluder_side;
  if (occluder_pixels) in.occluder_pixels = *occluder_pixels;
  in.half_bilateral = half_bilateral;
  in.quarter_bilateral = quarter_bilateral;
  in.displacement_sigma = displacement_sigma;
  in.region_sigma = region_sigma;
  in.whole_frame_sigma = whole_frame_sigma;
  in.whole_frame_wanted = whole_frame_wanted;
  return in;
}

}  // namespace vz::test_graph
