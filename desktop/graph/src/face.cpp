#include "vz/graph/face.h"

#include <cmath>
#include <numbers>

#include "vz/core/canonical_face_data.h"
#include "vz/graph/anchors.h"

namespace vz::graph {
namespace {

template <std::size_t N>
Vec2 ring_mean(const GraphPoints& points, const std::array<uint16_t, N>& ring, float factor) {
  float sx = 0, sy = 0;
  for (uint16_t i : ring) {
    sx += points[i].x;
    sy += points[i].y;
  }
  return {sx * factor, sy * factor};
}

// Fills points 478-588 from points 0-467 (the irises 468-477 are the caller's).
void derived_points(GraphPoints& p) {
  p[kEyeAMean] = ring_mean(p, kEyeRingA, 0.0625f);
  p[kEyeBMean] = ring_mean(p, kEyeRingB, 0.0625f);
  p[kInnerLipMean] = ring_mean(p, kInnerLipRing, 0.05f);
  const Vec2 c = ring_mean(p, kFaceOval, 1.0f / 36.0f);
  for (std::size_t ring = 0; ring < 3; ++ring) {
    const float scale = kRingScales[ring];
    for (std::size_t k = 0; k < kFaceOval.size(); ++k) {
      const Vec2 o = p[kFaceOval[k]];
      p[kRing1 + 36 * ring + k] = {c.x + scale * (o.x - c.x), c.y + scale * (o.y - c.y)};
    }
  }
}

double length(double x, double y) { return std::sqrt(x * x + y * y); }

// Radial level of a point: its distance from the oval centre over the oval's radius in its direction.
float radial_level(Vec2 p, Vec2 c, const GraphPoints& points) {
  constexpr double kPi = std::numbers::pi;
  const double dx = double(p.x) - c.x, dy = double(p.y) - c.y;
  const double d = length(dx, dy);
  const double t = std::atan2(dy, dx);
  std::array<double, 36> radius{}, angle{};
  for (std::size_t k = 0; k < 36; ++k) {
    const Vec2 o = points[kFaceOval[k]];
    const double ox = double(o.x) - c.x, oy = double(o.y) - c.y;
    radius[k] = length(ox, oy);
    angle[k] = std::atan2(oy, ox);
  }
  double r = -1;
  for (std::size_t k = 1; k <= 36 && r < 0; ++k) {
    const double a0 = angle[k - 1];
    double a1 = angle[k % 36];
    double tt = t;
    // A segment crossing the +-pi cut is unwrapped for this test only.
    if (std::abs(a1 - a0) > kPi) {
      a1 += a1 < a0 ? 2 * kPi : -2 * kPi;
      if (std::abs(tt - a0) > kPi) tt += tt < a0 ? 2 * kPi : -2 * kPi;
    }
    if (std::min(a0, a1) <= tt && tt <= std::max(a0, a1)) {
      const double s = a1 == a0 ? 0.0 : (tt - a0) / (a1 - a0);
      r = radius[k - 1] * (1 - s) + radius[k % 36] * s;
    }
  }
  if (r < 0) {
    r = 0;
    for (double v : radius) r = std::max(r, v);
  }
  return static_cast<float>(std::min(d / r, 1.0));
}

}  // namespace

CanonicalFace build_canonical_face() {
  CanonicalFace face{};
  GraphPoints& p = face.points;
  for (std::size_t i = 0; i < kMeshPointCount; ++i) {
    p[i] = {core::kCanonicalPoints[i][0], core::kCanonicalPoints[i][1]};
  }
  const Vec2 mean_a = ring_mean(p, kEyeRingA, 0.0625f);
  const Vec2 mean_b = ring_mean(p, kEyeRingB, 0.0625f);
  for (std::size_t i = 0; i < 5; ++i) {
    p[468 + i] = mean_a;
    p[473 + i] = mean_b;
  }
  derived_points(p);
  face.centre = ring_mean(p, kFaceOval, 1.0f / 36.0f);

  for (std::size_t i = 0; i < kRing1; ++i) face.levels[i] = radial_level(p[i], face.centre, p);
  for (std::size_t ring = 0; ring < 3; ++ring) {
    for (std::size_t k = 0; k < 36; ++k) face.levels[kRing1 + 36 * ring + k] = kRingScales[ring];
  }

  std::size_t n = 0;
  auto add = [&](std::size_t i0, std::size_t i1, std::size_t i2) {
    face.triangles[n++] = static_cast<uint32_t>(i0);
    face.triangles[n++] = static_cast<uint32_t>(i1);
    face.triangles[n++] = static_cast<uint32_t>(i2);
  };
  for (const auto& tri : core::kCanonicalTriangles) add(tri[0], tri[1], tri[2]);
  for (std::size_t i = 1; i <= 16; ++i) add(kEyeAMean, kEyeRingA[i - 1], kEyeRingA[i % 16]);
  for (std::size_t i = 1; i <= 16; ++i) add(kEyeBMean, kEyeRingB[i - 1], kEyeRingB[i % 16]);
  for (std::size_t i = 1; i <= 20; ++i) add(kInnerLipMean, kInnerLipRing[i - 1], kInnerLipRing[i % 20]);
  for (std::size_t k = 0; k < 36; ++k) {
    const std::size_t k1 = (k + 1) % 36;
    add(kFaceOval[k], kFaceOval[k1], kRing1 + k1);
    add(kFaceOval[k], kRing1 + k1, kRing1 + k);
  }
  for (std::size_t k = 0; k < 36; ++k) {
    const std::size_t k1 = (k + 1) % 36;
    add(kRing1 + k, kRing1 + k1, kRing2 + k1);
    add(kRing1 + k, kRing2 + k1, kRing2 + k);
  }
  for (std::size_t k = 0; k < 36; ++k) {
    const std::size_t k1 = (k + 1) % 36;
    add(kRing2 + k, kRing2 + k1, kRing3 + k1);
    add(kRing2 + k, kRing3 + k1, kRing3 + k);
  }

  for (std::size_t i = 0; i < kMeshPointCount; ++i) {
    const auto& q = core::kCanonicalPoints[i];
    const double mx = -double(q[0]), my = q[1], mz = q[2];
    std::size_t best = 0;
    double best_d = INFINITY;
    for (std::size_t j = 0; j < kMeshPointCount; ++j) {
      const auto& o = core::kCanonicalPoints[j];
      const double ex = o[0] - mx, ey = o[1] - my, ez = o[2] - mz;
      const double dist = ex * ex + ey * ey + ez * ez;
      if (dist < best_d) {
        best_d = dist;
        best = j;
      }
    }
    face.mirror[i] = static_cast<uint16_t>(best);
  }

  for (std::size_t r = 0; r < kAnchorCount; ++r) {
    for (std::size_t i = 0; i < kMeshPointCount; ++i) {
      const Vec2 off = anchor_offset(ANCHORS[r], p[i].x, p[i].y, face.levels[i]);
      face.anchor_shapes[r][i] = {p[i].x + off.x, p[i].y + off.y};
    }
  }
  return face;
}

const CanonicalFace& canonical_face() {
  static const CanonicalFace face = build_canonical_face();
  return face;
}

void graph_points_of(const Landmarks& landmarks, GraphPoints& out) {
  for (std::size_t i = 0; i < kLandmarkCount; ++i) out[i] = landmarks[i];
  derived_points(out);
}

void fit_canonical_face(const GraphPoints& canonical, const Landmarks& landmarks, FaceFit& out) {
  graph_points_of(landmarks, out.points);
  double sxx = 0, sxy = 0, sx = 0, syy = 0, sy = 0, n = 0;
  double xX = 0, xY = 0, x1 = 0, yX = 0, yY = 0, y1 = 0;
  for (std::size_t i = 0; i < kMeshPointCount; ++i) {
    const double X = canonical[i].x, Y = canonical[i].y;
    const double x = landmarks[i].x, y = landmarks[i].y;
    sxx += X * X;
    sxy += X * Y;
    sx += X;
    syy += Y * Y;
    sy += Y;
    n += 1;
    xX += x * X;
    xY += x * Y;
    x1 += x;
    yX += y * X;
    yY += y * Y;
    y1 += y;
  }
  // Inverse of the symmetric normal matrix [[sxx, sxy, sx], [sxy, syy, sy], [sx, sy, n]] by its
  // adjugate; it depends on the canonical points only and is never singular.
  const double c00 = syy * n - sy * sy, c01 = -(sxy * n - sy * sx), c02 = sxy * sy - syy * sx;
  const double c11 = sxx * n - sx * sx, c12 = -(sxx * sy - sxy * sx);
  const double c22 = sxx * syy - sxy * sxy;
  const double det = sxx * c00 + sxy * c01 + sx * c02;
  auto solve = [&](double r0, double r1, double r2, float& u, float& v, float& w) {
    u = static_cast<float>((c00 * r0 + c01 * r1 + c02 * r2) / det);
    v = static_cast<float>((c01 * r0 + c11 * r1 + c12 * r2) / det);
    w = static_cast<float>((c02 * r0 + c12 * r1 + c22 * r2) / det);
  };
  solve(xX, xY, x1, out.a, out.b, out.c);
  solve(yX, yY, y1, out.d, out.e, out.f);
  out.scale = std::sqrt(std::abs(out.a * out.e - out.b * out.d));
  auto dist = [&](std::size_t i, std::size_t j) {
    const float dx = landmarks[i].x - landmarks[j].x, dy = landmarks[i].y - landmarks[j].y;
    return std::sqrt(dx * dx + dy * dy);
  };
  const float d1 = dist(1, 234), d2 = dist(1, 454);
  out.yaw = std::min(2.0f * std::abs((d1 - d2) / std::max(d1 + d2, 0.001f)), 1.0f);
}

FaceFit fit_canonical_face(const GraphPoints& canonical, const Landmarks& landmarks) {
  FaceFit fit;
  fit_canonical_face(canonical, landmarks, fit);
  return fit;
}

std::array<float, 6> fit_face_template(const Landmarks& lm) {
  static constexpr std::array<std::array<double, 2>, 5> kTemplate = {
      {{0.605, 0.4833333}, {0.395, 0.4833333}, {0.5, 0.6125}, {0.5, 0.6958333}, {0.5, 0.7958333}}};
  // The template's normal matrix is constant: invert it once.
  static const std::array<std::array<double, 3>, 3> kInverse = [] {
    double m[3][3] = {};
    for (const auto& t : kTemplate) {
      const double v[3] = {t[0], t[1], 1.0};
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m[r][c] += v[r] * v[c];
    }
    const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double c01 = -(m[1][0] * m[2][2] - m[1][2] * m[2][0]);
    const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    std::array<std::array<double, 3>, 3> inv{};
    inv[0][0] = c00 / det;
    inv[1][0] = c01 / det;
    inv[2][0] = c02 / det;
    inv[0][1] = -(m[0][1] * m[2][2] - m[0][2] * m[2][1]) / det;
    inv[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    inv[2][1] = -(m[0][0] * m[2][1] - m[0][1] * m[2][0]) / det;
    inv[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    inv[1][2] = -(m[0][0] * m[1][2] - m[0][2] * m[1][0]) / det;
    inv[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    return inv;
  }();
  auto mean16 = [&](const std::array<uint16_t, 16>& ring) {
    double sx = 0, sy = 0;
    for (uint16_t i : ring) {
      sx += lm[i].x;
      sy += lm[i].y;
    }
    return std::array<double, 2>{sx / 16, sy / 16};
  };
  const std::array<std::array<double, 2>, 5> measured = {{
      mean16(kEyeRingA),
      mean16(kEyeRingB),
      {lm[1].x, lm[1].y},
      {(double(lm[13].x) + lm[14].x) / 2, (double(lm[13].y) + lm[14].y) / 2},
      {lm[152].x, lm[152].y},
  }};
  double rx[3] = {}, ry[3] = {};
  for (std::size_t i = 0; i < 5; ++i) {
    const double v[3] = {kTemplate[i][0], kTemplate[i][1], 1.0};
    for (int r = 0; r < 3; ++r) {
      rx[r] += v[r] * measured[i][0];
      ry[r] += v[r] * measured[i][1];
    }
  }
  std::array<float, 6> out{};
  for (int r = 0; r < 3; ++r) {
    out[r] = static_cast<float>(kInverse[r][0] * rx[0] + kInverse[r][1] * rx[1] + kInverse[r][2] * rx[2]);
    out[3 + r] = static_cast<float>(kInverse[r][0] * ry[0] + kInverse[r][1] * ry[1] + kInverse[r][2] * ry[2]);
  }
  return out;
}

std::array<double, 4> solve4(std::array<std::array<double, 4>, 4> m, std::array<double, 4> rhs) {
  constexpr double kFloor = 1e-12;
  auto pivot_of = [](double v) { return std::abs(v) < kFloor ? kFloor : v; };
  for (std::size_t col = 0; col < 4; ++col) {
    std::size_t best = col;
    for (std::size_t r = col + 1; r < 4; ++r) {
      if (std::abs(m[r][col]) > std::abs(m[best][col])) best = r;
    }
    std::swap(m[col], m[best]);
    std::swap(rhs[col], rhs[best]);
    const double p = pivot_of(m[col][col]);
    for (std::size_t r = col + 1; r < 4; ++r) {
      const double factor = m[r][col] / p;
      for (std::size_t c = col; c < 4; ++c) m[r][c] -= factor * m[col][c];
      rhs[r] -= factor * rhs[col];
    }
  }
  std::array<double, 4> x{};
  for (std::size_t i = 4; i-- > 0;) {
    double s = rhs[i];
    for (std::size_t c = i + 1; c < 4; ++c) s -= m[i][c] * x[c];
    x[i] = s / pivot_of(m[i][i]);
  }
  return x;
}

}  // namespace vz::graph
