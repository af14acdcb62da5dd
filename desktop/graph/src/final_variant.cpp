#include "vz/graph/final_variant.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "vz/graph/face.h"

namespace vz::graph {
namespace {

// Tested as the shader tests them ("> 0"), so a NaN leaves the stage in.
bool positive(float v) { return !(v <= 0.0f); }
bool nonzero(float v) { return !(v == 0.0f); }
bool any_nonzero(const Vec4& v) { return nonzero(v.x) || nonzero(v.y) || nonzero(v.z) || nonzero(v.w); }

constexpr float kInf = std::numeric_limits<float>::infinity();

// A box in source pixels, x0 <= x <= x1 and y0 <= y <= y1; empty when x1 < x0.
struct Box {
  float x0 = kInf, y0 = kInf, x1 = -kInf, y1 = -kInf;

  void add(float x, float y) {
    if (std::isnan(x) || std::isnan(y)) {  // unknown: anywhere
      *this = everywhere();
      return;
    }
    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  }
  void add(const Box& b) {
    if (b.empty()) return;
    add(b.x0, b.y0);
    add(b.x1, b.y1);
  }
  Box grown(float by) const { return empty() ? *this : Box{x0 - by, y0 - by, x1 + by, y1 + by}; }
  bool empty() const { return !(x0 <= x1 && y0 <= y1); }
  bool meets(const Box& b) const {
    return !empty() && !b.empty() && x0 <= b.x1 && b.x0 <= x1 && y0 <= b.y1 && b.y0 <= y1;
  }
  static Box everywhere() { return {-kInf, -kInf, kInf, kInf}; }
};

// The disc around (x, y) of radius r; anywhere when the radius is unknown.
Box disc(float x, float y, float r) {
  if (!std::isfinite(r) || !std::isfinite(x) || !std::isfinite(y)) return Box::everywhere();
  return {x - r, y - r, x + r, y + r};
}

// Where each region mask can be above zero when the final pass samples it (source pixels): the
// region triangles drawn at half size (a texel past their box), sampled bilinearly (one more), and
// for the feathered face mask the reach of the two blur passes (7 taps of spacing texels, bilinear).
struct MaskBoxes {
  Box face, lips, mouth, eyes;
};

MaskBoxes mask_boxes(const RenderInput& in) {
  MaskBoxes m;
  for (std::size_t i = 0; i + 2 < in.region_vertices.size(); i += 3) {
    const Vertex* v = &in.region_vertices[i];
    Box tri;
    for (int k = 0; k < 3; ++k) tri.add(v[k].pos.x, v[k].pos.y);
    auto on = [&](float Vec4::*channel) {
      return positive(v[0].a.*channel) || positive(v[1].a.*channel) || positive(v[2].a.*channel);
    };
    if (on(&Vec4::x)) m.face.add(tri);
    if (on(&Vec4::y)) m.lips.add(tri);
    if (on(&Vec4::z)) m.mouth.add(tri);
    if (on(&Vec4::w)) m.eyes.add(tri);
  }
  const float spacing = std::max(1.0f, std::max(in.region_sigma, 0.3f) / 2.5f);
  const float sharp = 5.0f;
  const float feathered = std::isfinite(spacing) ? 2.0f * (7.0f * spacing + 1.0f) + sharp : kInf;
  m.face = m.face.grown(feathered);
  m.lips = m.lips.grown(sharp), m.mouth = m.mouth.grown(sharp), m.eyes = m.eyes.grown(sharp);
  return m;
}

// The texels (x, y, width, height) of a tw x th target at 1/d of the frame's size whose centres can
// lie in a box of frame pixels, with a texel to spare on each side.
std::array<uint32_t, 4> texels_of(const Box& box, uint32_t tw, uint32_t th, double d) {
  if (box.empty()) return {0, 0, 0, 0};
  // Texel i is centred on frame pixel d i + d / 2.
  auto texel = [d](double v, uint32_t size, bool up) {
    const double t = up ? std::ceil((v - d / 2) / d) + 2.0 : std::floor((v - d / 2) / d) - 1.0;
    return uint32_t(std::clamp(t, 0.0, double(size)));
  };
  const uint32_t x0 = texel(box.x0, tw, false), y0 = texel(box.y0, th, false);
  const uint32_t x1 = texel(box.x1, tw, true), y1 = texel(box.y1, th, true);
  return {x0, y0, x1 > x0 ? x1 - x0 : 0, y1 > y0 ? y1 - y0 : 0};
}

}  // namespace

uint32_t final_stages(const Uniforms& u) {
  const std::array<bool, kFinalStageCount> on = {
      u.face.z > 0.5f && u.face.w > 0.5f,
      u.face.y > 0.5f,
      u.occ2.x > 0.5f,
      any_nonzero(u.retouch1) || any_nonzero(u.retouch2),
      positive(u.gaze[0].w) || positive(u.gaze[4].w),
      positive(u.smth.x) || positive(u.spots.y),
      positive(u.wrinkle1.x) || positive(u.wrinkle1.y) || positive(u.wrinkle1.z) || positive(u.wrinkle1.w) ||
          positive(u.wrinkle2.x) || positive(u.wrinkle2.y),
      nonzero(u.tone.x) || nonzero(u.tone.y) || nonzero(u.tone.z) || nonzero(u.retouch1.x) || nonzero(u.retouch1.z),
      nonzero(u.tone.w) || nonzero(u.retouch2.y),
      positive(u.spots.x),
      positive(u.contour.x),
      positive(u.contour.y),
      positive(u.contour.z),
      positive(u.blush.w),
      positive(u.blush2.x),
      positive(u.liner.y),
      positive(u.liner.w),
      positive(u.brows.w),
      positive(u.lens.w),
      positive(u.spots.w),
      positive(u.blush2.z),
      positive(u.spots.z),
      positive(u.lips.w) || positive(u.lips2.x),
      u.blush2.y > 0.5f,
      nonzero(u.retouch2.x),
      positive(u.retouch2.z),
      // The blush's second coat starts where 0.6 a + a^4 passes 1 (a little early, for rounding).
      positive(u.blush.w) && !(0.6f * u.blush.w + u.blush.w * u.blush.w * u.blush.w * u.blush.w <= 0.9999f),
  };
  uint32_t bits = 0;
  for (uint32_t i = 0; i < kFinalStageCount; ++i) bits |= on[i] ? 1u << i : 0u;
  // Without the face work the face stages never run: one variant serves every such frame.
  return (bits & (1u << kStageFace)) ? bits : outside_stages(bits);
}

std::array<uint32_t, 4> face_scissor(const std::array<uint32_t, 4>& face_rect, uint32_t d, uint32_t tw, uint32_t th) {
  const uint64_t x = face_rect[0], y = face_rect[1];
  const uint64_t left = std::min<uint64_t>(x / d, tw - 1);
  const uint64_t top = std::min<uint64_t>(y / d, th - 1);
  const uint64_t right = std::min<uint64_t>((x + face_rect[2] + d - 1) / d, tw);
  const uint64_t bottom = std::min<uint64_t>((y + face_rect[3] + d - 1) / d, th);
  const uint32_t width = right > left ? uint32_t(right - left) : 1;
  const uint32_t height = bottom > top ? uint32_t(bottom - top) : 1;
  return {uint32_t(left), uint32_t(top), width, height};
}

std::array<uint32_t, 4> intersect_rect(const std::array<uint32_t, 4>& a, const std::array<uint32_t, 4>& b) {
  const uint64_t x0 = std::max(a[0], b[0]), y0 = std::max(a[1], b[1]);
  const uint64_t x1 = std::min(uint64_t(a[0]) + a[2], uint64_t(b[0]) + b[2]);
  const uint64_t y1 = std::min(uint64_t(a[1]) + a[3], uint64_t(b[1]) + b[3]);
  if (x1 <= x0 || y1 <= y0) return {a[0], a[1], 0, 0};
  return {uint32_t(x0), uint32_t(y0), uint32_t(x1 - x0), uint32_t(y1 - y0)};
}

float warp_reach(const RenderInput& in) {
  constexpr float kUnbounded = std::numeric_limits<float>::infinity();
  if (!in.warp_mesh) return 0.0f;
  // The mesh's offsets are rasterised and blurred with positive, normalised weights: never longer.
  float reach = 0.0f;
  for (const Vertex& v : *in.warp_mesh) reach = std::max(reach, std::hypot(v.a.x, v.a.y));
  const std::size_t n = std::min(in.ops.size(), kMaxGpuOps);
  for (std::size_t i = 0; i < n; ++i) {
    const Op& op = in.ops[i];
    if (!(op.radius > 0.0f) || !std::isfinite(op.radius)) return kUnbounded;
    if (op.kind == 1.0f) {
      reach += std::hypot(op.push_x, op.push_y);  // falloff at most 1
    } else {
      // A radial scale moves a pixel within 1.8 radii by at most its distance x |s / (1 + s)|.
      if (!(op.scale > -1.0f)) return kUnbounded;
      reach += 1.8f * op.radius * std::abs(op.scale / (1.0f + op.scale));
    }
  }
  if (!std::isfinite(reach)) return kUnbounded;
  // The field is stored at half precision; leave room for its rounding.
  return reach * 1.01f + 1.0f;
}

std::vector<FaceDraw> face_draws(const RenderInput& in, uint32_t stages, const std::array<uint32_t, 4>& area,
                                 float reach) {
  const auto [ax, ay, aw, ah] = area;
  if (!in.uv_mesh) return {{area, stages}};

  const MaskBoxes masks = mask_boxes(in);
  const Box &face = masks.face, &lips = masks.lips, &mouth = masks.mouth, &eyes = masks.eyes;

  // Which stages each place can switch on; stages read nowhere else stay on over the whole area.
  struct Gate {
    FinalStage stage;
    Box box;
  };
  std::vector<Gate> gates;
  for (FinalStage s : {kStageBlemish, kStageDark, kStageContour, kStageHighlight, kStageBlush, kStageBlushTwice,
                       kStageLiner, kStageLash, kStageBrows, kStageContrast}) {
    gates.push_back({s, face});
  }
  gates.push_back({kStageContrast, lips});
  gates.push_back({kStageLips, lips});
  gates.push_back({kStageTeeth, mouth});
  gates.push_back({kStageClarity, eyes});
  gates.push_back({kStageWhiten, eyes});
  const Uniforms& u = in.uniforms;
  // The lenses and eye contact work within a few iris radii: small spots drawn over the tiles.
  std::vector<Gate> spots;
  for (const Vec4& iris : {u.iris_r, u.iris_l}) {
    spots.push_back({kStageLens, disc(iris.x, iris.y, 1.08f * std::max(iris.z, 1.0f) + 1.0f)});
  }
  for (const Vec4& g : {u.gaze[0], u.gaze[4]}) {
    if (positive(g.w)) spots.push_back({kStageEyes, disc(g.x, g.y, 4.0f * std::abs(g.z) + 1.0f)});
  }
  uint32_t gated = (1u << kStageLens) | (1u << kStageEyes);
  for (const Gate& g : gates) gated |= 1u << g.stage;
  const uint32_t base = stages & ~gated;

  // Tiles no triangle of the uv mesh can reach show no mesh coverage: there the face stages end in
  // the whole-frame finish at once, which is what the outside variant draws.
  const uint32_t x_end = ax + aw, y_end = ay + ah;
  const uint32_t tx0 = ax / kFaceTile * kFaceTile, ty0 = ay / kFaceTile * kFaceTile;
  const uint32_t cols = (x_end - tx0 + kFaceTile - 1) / kFaceTile, rows = (y_end - ty0 + kFaceTile - 1) / kFaceTile;
  std::vector<uint8_t> meshed(std::size_t(cols) * rows, 0);
  const auto& triangles = canonical_face().triangles;
  const std::span<const Vertex> uv = *in.uv_mesh;
  const bool whole_mesh = uv.size() == kGraphPointCount;  // else the buffer holds older vertices too
  for (std::size_t t = 0; t + 2 < triangles.size(); t += 3) {
    Box tri = whole_mesh ? Box{} : Box::everywhere();
    for (std::size_t k = 0; whole_mesh && k < 3; ++k) tri.add(uv[triangles[t + k]].pos.x, uv[triangles[t + k]].pos.y);
    // Drawn at half size and sampled bilinearly: two texels past the box; then the warp's reach.
    const Box reached = tri.grown(5.0f + reach + 2.0f);
    if (reached.empty()) continue;
    auto cell = [](float v, uint32_t origin, uint32_t count) {
      return uint32_t(std::clamp((double(v) - origin) / kFaceTile, 0.0, double(count - 1)));
    };
    if (reached.x1 < float(tx0) || reached.y1 < float(ty0) || reached.x0 > float(x_end) || reached.y0 > float(y_end)) {
      continue;
    }
    for (uint32_t r = cell(reached.y0, ty0, rows); r <= cell(reached.y1, ty0, rows); ++r) {
      for (uint32_t c = cell(reached.x0, tx0, cols); c <= cell(reached.x1, tx0, cols); ++c) meshed[r * cols + c] = 1;
    }
  }

  std::vector<FaceDraw> draws;
  for (uint32_t ty = ty0; ty < y_end; ty += kFaceTile) {
    const uint32_t y0 = std::max(ty, ay), y1 = std::min(ty + kFaceTile, y_end);
    for (uint32_t tx = tx0; tx < x_end; tx += kFaceTile) {
      const uint32_t x0 = std::max(tx, ax), x1 = std::min(tx + kFaceTile, x_end);
      // Pixel centres of the tile, moved by up to the reach: the source positions they can show.
      const Box shown = Box{x0 + 0.5f, y0 + 0.5f, x1 - 0.5f, y1 - 0.5f}.grown(reach + 1.0f);
      uint32_t bits = base;
      for (const Gate& g : gates) bits |= g.box.meets(shown) ? stages & (1u << g.stage) : 0u;
      if (!meshed[((ty - ty0) / kFaceTile) * cols + (tx - tx0) / kFaceTile]) bits = outside_stages(stages);
      FaceDraw* last = draws.empty() ? nullptr : &draws.back();
      if (last && last->stages == bits && last->rect[1] == y0 && last->rect[0] + last->rect[2] == x0) {
        last->rect[2] += x1 - x0;
      } else {
        draws.push_back({{x0, y0, x1 - x0, y1 - y0}, bits});
      }
    }
  }

  // Each spot: the pixels that can show it, with every stage of the tiles under them.
  const std::size_t tiles = draws.size();
  for (const Gate& spot : spots) {
    if (!(stages & (1u << spot.stage))) continue;
    const Box p = spot.box.grown(reach + 1.0f);
    if (p.empty()) continue;
    const double x0 = std::clamp(std::floor(double(p.x0)), double(ax), double(x_end));
    const double y0 = std::clamp(std::floor(double(p.y0)), double(ay), double(y_end));
    const double x1 = std::clamp(std::ceil(double(p.x1)) + 1.0, double(ax), double(x_end));
    const double y1 = std::clamp(std::ceil(double(p.y1)) + 1.0, double(ay), double(y_end));
    if (x1 <= x0 || y1 <= y0) continue;
    FaceDraw over{{uint32_t(x0), uint32_t(y0), uint32_t(x1 - x0), uint32_t(y1 - y0)}, 0};
    const Box rect{float(x0), float(y0), float(x1), float(y1)};
    for (std::size_t i = 0; i < tiles; ++i) {
      const auto& r = draws[i].rect;
      if (rect.meets(Box{float(r[0]), float(r[1]), float(r[0] + r[2]) - 0.5f, float(r[1] + r[3]) - 0.5f})) {
        over.stages |= draws[i].stages;
      }
    }
    const Box shown = Box{rect.x0 + 0.5f, rect.y0 + 0.5f, rect.x1 - 0.5f, rect.y1 - 0.5f}.grown(reach + 1.0f);
    for (const Gate& g : spots) over.stages |= g.box.meets(shown) ? stages & (1u << g.stage) : 0u;
    over.stages |= 1u << kStageFace;
    draws.push_back(over);
  }
  return draws;
}

std::optional<std::array<uint32_t, 4>> displacement_support(const RenderInput& in, uint32_t hw, uint32_t hh) {
  if (!in.warp_mesh) return std::nullopt;
  Box mesh;
  const std::span<const Vertex> warp = *in.warp_mesh;
  if (warp.size() == kGraphPointCount) {
    // A triangle whose corners all stay put rasterises exact zeros: only the moving ones count.
    auto moves = [](const Vertex& v) { return nonzero(v.a.x) || nonzero(v.a.y); };
    const auto& triangles = canonical_face().triangles;
    for (std::size_t t = 0; t + 2 < triangles.size(); t += 3) {
      const Vertex &a = warp[triangles[t]], &b = warp[triangles[t + 1]], &c = warp[triangles[t + 2]];
      if (!moves(a) && !moves(b) && !moves(c)) continue;
      for (const Vertex* v : {&a, &b, &c}) mesh.add(v->pos.x, v->pos.y);
    }
  } else {
    // A shorter mesh leaves older vertices in the buffer: its box is all that is known.
    for (const Vertex& v : warp) mesh.add(v.pos.x, v.pos.y);
  }
  // Rasterised at half size (a texel past the box), then blurred along x and along y: each blur
  // reaches 7 taps of spacing texels plus the bilinear texel.
  const float spacing = std::max(1.0f, std::max(in.displacement_sigma, 0.3f) / 2.5f);
  Box support = mesh.grown(2.0f + 2.0f * 2.0f * (7.0f * spacing + 1.0f) + 2.0f);
  const std::size_t n = std::min(in.ops.size(), kMaxGpuOps);
  for (std::size_t i = 0; i < n; ++i) {
    const Op& op = in.ops[i];
    if (!(op.radius > 0.0f)) return std::nullopt;
    // A push changes the field within its radius of where the content lands; a scale within 1.8 radii.
    const bool push = op.kind == 1.0f;
    support.add(disc(push ? op.cx + op.push_x : op.cx, push ? op.cy + op.push_y : op.cy,
                     (push ? 1.0f : 1.8f) * op.radius + 2.0f));
  }
  return texels_of(support, hw, hh, 2);
}

std::array<uint32_t, 4> region_support(const RenderInput& in, uint32_t hw, uint32_t hh) {
  Box regions;
  for (const Vertex& v : in.region_vertices) regions.add(v.pos.x, v.pos.y);
  const float spacing = std::max(1.0f, std::max(in.region_sigma, 0.3f) / 2.5f);
  return texels_of(regions.grown(2.0f + 2.0f * 2.0f * (7.0f * spacing + 1.0f) + 2.0f), hw, hh, 2);
}

SmoothingSupport smoothing_support(const RenderInput& in, uint32_t stages, uint32_t hw, uint32_t hh, uint32_t qw,
                                   uint32_t qh) {
  auto on = [stages](FinalStage s) { return (stages & (1u << s)) != 0; };
  if (!on(kStageFace) || !in.uv_mesh) return {};
  const MaskBoxes m = mask_boxes(in);
  SmoothingSupport out;
  // The small base makes the smoothing bands where the face mask is on (or the wrinkle stage's neck
  // and paint, anywhere) and the lips' gloss.
  if (!on(kStageWrinkle)) {
    Box small = m.face;
    small.add(m.lips);
    out.half = texels_of(small.grown(2.0f), hw, hh, 2);
  }
  // The large one also serves creases and shine (anywhere the face stages run), dark circles (on the
  // face) and eye clarity (in the eyes).
  if (!on(kStageWrinkle) && !on(kStageShine)) {
    Box large = m.face;
    large.add(m.eyes);
    out.quarter = texels_of(large.grown(4.0f), qw, qh, 4);
  }
  return out;
}

std::optional<std::array<uint32_t, 4>> face_area(const Uniforms& u, float reach, uint32_t w, uint32_t h) {
  const double x0 = double(u.bbox.x), y0 = double(u.bbox.y), x1 = double(u.bbox.z), y1 = double(u.bbox.w);
  const std::array<uint32_t, 4> whole = {0, 0, w, h};
  if (std::isnan(x0) || std::isnan(y0) || std::isnan(x1) || std::isnan(y1) || std::isnan(reach)) return whole;
  if (x1 < x0 || y1 < y0) return std::nullopt;
  // Pixel i is centred on i + 0.5 and moves by at most reach: outside [lo, hi) it cannot land in the box.
  auto lo = [&](double v, uint32_t size) {
    return uint32_t(std::clamp(std::floor(v - reach) - 1.0, 0.0, double(size)));
  };
  auto hi = [&](double v, uint32_t size) {
    return uint32_t(std::clamp(std::ceil(v + reach) + 1.0, 0.0, double(size)));
  };
  const uint32_t left = lo(x0, w), top = lo(y0, h), right = hi(x1, w), bottom = hi(y1, h);
  if (right <= left || bottom <= top) return std::nullopt;
  return std::array<uint32_t, 4>{left, top, right - left, bottom - top};
}

}  // namespace vz::graph
