#include "vz/graph/regions.h"

#include <algorithm>
#include <cmath>

#include "vz/core/canonical_face_data.h"

namespace vz::graph {
namespace {

constexpr std::array<uint16_t, 5> kBrowALower = {46, 53, 52, 65, 55};
constexpr std::array<uint16_t, 5> kBrowAUpper = {70, 63, 105, 66, 107};
constexpr std::array<uint16_t, 5> kBrowBLower = {276, 283, 282, 295, 285};
constexpr std::array<uint16_t, 5> kBrowBUpper = {300, 293, 334, 296, 336};
constexpr std::array<uint16_t, 8> kSkinSamples = {50, 280, 101, 330, 151, 199, 205, 425};
constexpr std::array<std::array<uint16_t, 2>, 7> kLipSamples = {
    {{91, 88}, {181, 178}, {405, 402}, {321, 318}, {270, 310}, {267, 312}, {39, 81}}};
constexpr std::size_t kRegionCapacity = 4000;

void triangle(std::vector<Vertex>& out, Vec2 p0, Vec2 p1, Vec2 p2, Vec4 a, Vec4 b) {
  out.push_back({p0, a, b});
  out.push_back({p1, a, b});
  out.push_back({p2, a, b});
}

const std::array<float, 256>& srgb_to_linear_table() {
  static const std::array<float, 256> table = [] {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) {
      const float c = static_cast<float>(i) / 255.0f;
      t[i] = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
    }
    return t;
  }();
  return table;
}

// A coordinate truncated towards zero, kept far outside any frame when it is huge or not a number.
int64_t trunc_coord(float v) {
  if (!(v > -1e9f)) return -(int64_t{1} << 40);
  if (v > 1e9f) return int64_t{1} << 40;
  return static_cast<int64_t>(v);
}

int64_t ceil_div2(int64_t v) { return v >= 0 ? (v + 1) / 2 : -((-v) / 2); }
int64_t floor_div2(int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

}  // namespace

void ring_fan(const Landmarks& lm, const uint16_t* ring, std::size_t n, Vec4 a, Vec4 b, std::vector<Vertex>& out) {
  float sx = 0, sy = 0;
  for (std::size_t k = 0; k < n; ++k) {
    sx += lm[ring[k]].x;
    sy += lm[ring[k]].y;
  }
  const Vec2 centroid{sx / static_cast<float>(n), sy / static_cast<float>(n)};
  for (std::size_t k = 0; k < n; ++k) triangle(out, centroid, lm[ring[k]], lm[ring[(k + 1) % n]], a, b);
}

void face_regions(const Landmarks& lm, std::span<const Stroke> paint, const std::array<float, 6>& t,
                  std::vector<Vertex>& out) {
  out.clear();
  out.reserve(kRegionCapacity);
  const Vec4 none{};
  const Vec4 skin{1, 0, 0, 0}, lips{0, 1, 0, 0}, mouth{0, 0, 1, 0}, eyes{0, 0, 0, 1};
  for (const auto& tri : core::kCanonicalTriangles) triangle(out, lm[tri[0]], lm[tri[1]], lm[tri[2]], skin, none);
  for (std::size_t k = 0; k < 20; ++k) {
    const std::size_t k1 = (k + 1) % 20;
    const Vec2 o0 = lm[kOuterLipRing[k]], o1 = lm[kOuterLipRing[k1]];
    const Vec2 i0 = lm[kInnerLipRing[k]], i1 = lm[kInnerLipRing[k1]];
    triangle(out, o0, o1, i1, lips, none);
    triangle(out, o0, i1, i0, lips, none);
  }
  ring_fan(lm, kInnerLipRing.data(), kInnerLipRing.size(), mouth, none, out);
  ring_fan(lm, kEyeRingA.data(), kEyeRingA.size(), eyes, none, out);
  ring_fan(lm, kEyeRingB.data(), kEyeRingB.size(), eyes, none, out);
  const Vec4 brow{1, 0, 0, 0};
  for (const auto& [lo, up] : {std::pair{&kBrowALower, &kBrowAUpper}, std::pair{&kBrowBLower, &kBrowBUpper}}) {
    for (std::size_t k = 1; k < 5; ++k) {
      triangle(out, lm[(*lo)[k - 1]], lm[(*lo)[k]], lm[(*up)[k]], none, brow);
      triangle(out, lm[(*lo)[k - 1]], lm[(*up)[k]], lm[(*up)[k - 1]], none, brow);
    }
  }
  const Vec4 painted{0, 1, 0, 0};
  const float unit = std::sqrt(t[0] * t[0] + t[3] * t[3]);
  for (const Stroke& stroke : paint) {
    if (stroke.points.size() < 2) continue;
    const float q = 0.5f * std::max(stroke.size * unit, 1.0f);
    auto map = [&](Vec2 p) { return Vec2{t[0] * p.x + t[1] * p.y + t[2], t[3] * p.x + t[4] * p.y + t[5]}; };
    Vec2 p0 = map(stroke.points[0]);
    for (std::size_t i = 1; i < stroke.points.size(); ++i) {
      const Vec2 p1 = map(stroke.points[i]);
      const float dx = p1.x - p0.x, dy = p1.y - p0.y;
      const float len = std::sqrt(dx * dx + dy * dy);
      const Vec2 d = len > 0.001f ? Vec2{dx / len, dy / len} : Vec2{1, 0};
      const Vec2 n{-d.y, d.x};
      const Vec2 c1{p0.x - q * d.x + q * n.x, p0.y - q * d.y + q * n.y};
      const Vec2 c2{p1.x + q * d.x + q * n.x, p1.y + q * d.y + q * n.y};
      const Vec2 c3{p1.x + q * d.x - q * n.x, p1.y + q * d.y - q * n.y};
      const Vec2 c4{p0.x - q * d.x - q * n.x, p0.y - q * d.y - q * n.y};
      triangle(out, c1, c2, c3, none, painted);
      triangle(out, c1, c3, c4, none, painted);
      p0 = p1;
    }
  }
}

void sample_linear(std::span<const uint8_t> pixels, uint32_t w, uint32_t h, Vec2 point, int r, ColourSum& sum) {
  if (r < 0 || w == 0 || h == 0) return;
  const int64_t x0 = trunc_coord(point.x), y0 = trunc_coord(point.y);
  const int64_t half = r / 2;  // pixels at even offsets 2i with |2i| <= r
  // Clip the offsets to the frame before looping, so a far-off point costs nothing.
  const int64_t i_lo = std::max(-half, ceil_div2(-x0)), i_hi = std::min(half, floor_div2(int64_t(w) - 1 - x0));
  const int64_t j_lo = std::max(-half, ceil_div2(-y0)), j_hi = std::min(half, floor_div2(int64_t(h) - 1 - y0));
  const auto& lin = srgb_to_linear_table();
  for (int64_t j = j_lo; j <= j_hi; ++j) {
    const std::size_t row = static_cast<std::size_t>(y0 + 2 * j) * w;
    for (int64_t i = i_lo; i <= i_hi; ++i) {
      const uint8_t* px = &pixels[(row + static_cast<std::size_t>(x0 + 2 * i)) * 4];
      sum.r += lin[px[0]];
      sum.g += lin[px[1]];
      sum.b += lin[px[2]];
      sum.count += 1.0f;
    }
  }
}

int skin_sample_radius(const Landmarks& lm) {
  const float eye_dx = lm[33].x - lm[263].x, eye_dy = lm[33].y - lm[263].y;
  const float radius = std::max(0.04f * std::sqrt(eye_dx * eye_dx + eye_dy * eye_dy), 2.0f);
  return radius < 1e6f ? static_cast<int>(radius) : 1000000;  // NaN lands here too
}

ColourSamples colour_samples(std::span<const uint8_t> pixels, uint32_t w, uint32_t h, const Landmarks& lm) {
  const int r = skin_sample_radius(lm);
  ColourSum skin, lips;
  for (uint16_t i : kSkinSamples) sample_linear(pixels, w, h, lm[i], r, skin);
  for (const auto& pair : kLipSamples) {
    const Vec2 a = lm[pair[0]], b = lm[pair[1]];
    sample_linear(pixels, w, h, {(a.x + b.x) / 2.0f, (a.y + b.y) / 2.0f}, r / 2, lips);
  }
  auto mean_lab = [](const ColourSum& s) {
    const float n = std::max(s.count, 1.0f);
    return oklab({s.r / n, s.g / n, s.b / n});
  };
  return {mean_lab(skin), mean_lab(lips)};
}

}  // namespace vz::graph
